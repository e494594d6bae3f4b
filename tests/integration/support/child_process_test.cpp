#include "child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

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
