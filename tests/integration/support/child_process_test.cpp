#include "child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;

TEST(PtySession, RunsAChildOnATerminalAndSeesItsOutputAndStatus) {
  auto session = PtySession::start(
      {.argv = {"/bin/sh", "-c", "test -t 0 && echo \"on a terminal $GREETING\"; read l; exit 3"},
       .environment = {{"GREETING", "hello"}}});
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(session->wait_for("on a terminal hello", 5s));
  session->write("x\r");
  EXPECT_EQ(session->wait_exit(5s), 3);
}

TEST(PtySession, ReportsASignalAsOneHundredTwentyEightPlusIt) {
  auto session = PtySession::start({.argv = {"/bin/sh", "-c", "echo ready; sleep 30"}});
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->wait_for("ready", 5s));
  session->send_signal(SIGTERM);
  EXPECT_EQ(session->wait_exit(5s), 128 + SIGTERM);
}

bool stopped_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_state(pid) != 'T') {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Started as a job, the child stops on SIGTSTP; leading an orphaned group, it does not.
TEST(PtySession, AJobStopsOnSigtstpAndAnOrphanedGroupDoesNot) {
  const Launch launch{.argv = {"/bin/sh", "-c", "echo ready; read l; exit 3"}};
  auto job = PtySession::start_job(launch);
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(job->wait_for("ready", 5s));
  job->send_signal(SIGTSTP);
  EXPECT_TRUE(stopped_within(job->pid(), 5s));
  job->send_signal(SIGCONT);
  job->write("x\r");
  EXPECT_EQ(job->wait_exit(5s), 3);

  auto orphaned = PtySession::start(launch);
  ASSERT_TRUE(orphaned);
  ASSERT_TRUE(orphaned->wait_for("ready", 5s));
  orphaned->send_signal(SIGTSTP);
  orphaned->write("x\r");  // read only once the signal was dealt with
  EXPECT_EQ(orphaned->wait_exit(5s), 3);
}

TEST(PtySession, ClosingTheTerminalEndsTheChildsInput) {
  auto session = PtySession::start(
      {.argv = {"/bin/sh", "-c", "echo ready; read l; exit 4"}, .ignored_signals = {SIGHUP}});
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->wait_for("ready", 5s));
  session->close_terminal();
  EXPECT_EQ(session->wait_exit(5s), 4);
}

TEST(RunWithoutTerminal, CapturesBothStreamsWithNoTerminal) {
  auto finished = run_without_terminal(
      {.argv = {"/bin/sh", "-c", "test -t 0 || echo no-terminal; echo oops >&2; exit 2"}}, 5s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, 2);
  EXPECT_EQ(finished->out, "no-terminal\n");
  EXPECT_EQ(finished->err, "oops\n");
}

}  // namespace
}  // namespace orlenta::testing
