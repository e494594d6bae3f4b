// Signals from outside sent to the real program in a pseudo-terminal: interrupts during a slow
// start, signals that end the process, a stop followed by a continue, and the terminal going
// away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "orlenta_ws_test_server/server.hpp"
#include "program_files.hpp"
#include "program_log.hpp"
#include "terminal_screen.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The mode a new pseudo-terminal starts with, which the program's terminal has before the run.
termios fresh_terminal_mode() {
  int master = -1;
  int slave = -1;
  termios mode{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &mode);
    close(slave);
    close(master);
  }
  return mode;
}

void expect_mode_before_the_run(PtySession& session) {
  const auto mode = session.mode();
  ASSERT_TRUE(mode);
  const termios before = fresh_terminal_mode();
  EXPECT_EQ(mode->c_iflag, before.c_iflag);
  EXPECT_EQ(mode->c_oflag, before.c_oflag);
  EXPECT_EQ(mode->c_cflag, before.c_cflag);
  EXPECT_EQ(mode->c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(mode->c_cc, before.c_cc, sizeof mode->c_cc), 0);
}

bool is_raw(PtySession& session) {
  const auto mode = session.mode();
  return mode && (mode->c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// A loopback proxy in front of the broker that holds each chunk the client sends for `delay`
// before passing it on, so every request of the client takes at least that long.
class SlowProxy {
 public:
  SlowProxy(const std::string& host, int port, std::chrono::milliseconds delay) : delay_(delay) {
    upstream_.sin_family = AF_INET;
    upstream_.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &upstream_.sin_addr);

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener_, 8);
    socklen_t length = sizeof local;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~SlowProxy() {
    stopping_ = true;
    acceptor_.join();
    for (auto& thread : pumps_)
      thread.join();
    for (const int fd : sockets_)
      close(fd);
    close(listener_);
  }

  int port() const { return port_; }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) > 0;
  }

  void accept_loop() {
    while (!stopping_) {
      if (!readable(listener_)) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof upstream_) != 0) {
        close(server);
        close(client);
        continue;
      }
      sockets_.insert(sockets_.end(), {client, server});
      pumps_.emplace_back([this, client, server] { pump(client, server, delay_); });
      pumps_.emplace_back([this, client, server] { pump(server, client, 0ms); });
    }
  }

  void pump(int from, int to, std::chrono::milliseconds delay) {
    char buffer[65536];
    while (!stopping_) {
      if (!readable(from)) continue;
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) {
        shutdown(to, SHUT_WR);
        return;
      }
      const auto due = Clock::now() + delay;
      while (!stopping_ && Clock::now() < due)
        std::this_thread::sleep_for(10ms);
      if (send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }

  std::chrono::milliseconds delay_;
  sockaddr_in upstream_{};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Only the acceptor adds to these; the destructor reads them once it has ended.
  std::vector<std::thread> pumps_;
  std::vector<int> sockets_;
};

class SignalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The signals that dump core should not leave cores behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  }

  void SetUp() override { directory = make_test_directory("orlenta-signals"); }
  void TearDown() override { fs::remove_all(directory); }

  std::string write_config(const std::string& text) {
    return write_file(directory, "orlenta.toml", text);
  }

  // A WebSocket feed whose server refuses every connection: the program runs on its table.
  std::string refused_websocket_config() {
    return write_config(
        "[agent]\n[connection]\nwebsocket_url = \"ws://127.0.0.1:1/api/ws/alerts\"\n"
        "[display]\ndisplay_lines = 4\nupdate_interval_ms = 100\n");
  }

  Launch launch(std::vector<std::string> words) {
    return program_launch(ORLENTA_BINARY, directory, std::move(words));
  }

  // The program on a terminal, once its table is drawn (raw mode is on by then): started
  // directly (leading an orphaned process group) or as a shell's job.
  PtySession start_on_terminal(std::vector<std::string> words,
                               std::chrono::milliseconds timeout = 20s, bool as_job = false) {
    const Launch run = launch(std::move(words));
    auto session = as_job ? PtySession::start_job(run) : PtySession::start(run);
    EXPECT_TRUE(session) << session.error();
    EXPECT_TRUE(session->wait_for(" alerts (", timeout)) << session->output();
    EXPECT_TRUE(is_raw(*session));
    return std::move(*session);
  }

  static void expect_stopped_normally(PtySession& session, std::chrono::milliseconds timeout) {
    EXPECT_EQ(session.wait_exit(timeout), 0) << session.output();
    EXPECT_NE(session.output().find("Orlenta stopped"), std::string::npos) << session.output();
    expect_mode_before_the_run(session);
  }

  fs::path directory;
};

// The broker answers slowly, so the consumer is still in its queue set-up when both interrupts
// come; the stop waits for the set-up to end.
TEST_F(SignalsTest, SecondInterruptDuringSlowStartHasNoEffect) {
  const std::string url = test_broker_url();
  const auto at = url.find('@');
  const auto slash = url.find('/', at);
  const auto colon = url.rfind(':', slash);
  ASSERT_TRUE(at != std::string::npos && slash != std::string::npos && colon > at) << url;
  SlowProxy proxy(url.substr(at + 1, colon - at - 1),
                  std::stoi(url.substr(colon + 1, slash - colon - 1)), 700ms);
  const std::string slow_url =
      url.substr(0, at + 1) + "127.0.0.1:" + std::to_string(proxy.port()) + url.substr(slash);

  const std::string config =
      write_config("[agent]\n[rabbitmq]\nurl = \"" + slow_url +
                   "\"\n[display]\ndisplay_lines = 3\nupdate_interval_ms = 100\n");
  auto session = start_on_terminal({"--config", config}, 60s);
  session.send_signal(SIGINT);
  session.drain(300ms);
  session.send_signal(SIGINT);
  expect_stopped_normally(session, 60s);
}

class FatalSignalTest : public SignalsTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignalTest, TerminalIsGivenBackAndTheSignalEndsTheProgram) {
  const int signal = GetParam();
  auto session = start_on_terminal({"--config", refused_websocket_config()});
  session.send_signal(signal);
  EXPECT_EQ(session.wait_exit(20s), 128 + signal) << session.output();
  expect_mode_before_the_run(session);
}

// Every signal whose default action ends the process and that can be caught, but SIGINT, which
// stops the program normally.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::Values(SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                           SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,
                                           SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                           SIGPOLL, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMIN + 1,
                                           SIGRTMAX),
                         [](const auto& info) {
                           const int signal = info.param;
                           if (signal >= SIGRTMIN) return "SIGRT" + std::to_string(signal);
                           return "SIG" + std::string(sigabbrev_np(signal));
                         });

bool wait_stopped(PtySession& session, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (process_state(session.pid()) != 'T') {
    if (Clock::now() >= deadline) return false;
    session.drain(20ms);
  }
  return true;
}

bool wait_raw(PtySession& session, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!is_raw(session)) {
    if (Clock::now() >= deadline) return false;
    session.drain(20ms);
  }
  return true;
}

// The table as a screen shows it: whole frames (top border, column header, the row lines,
// footer, one below the other) and pieces of frames that a redraw left behind.
struct Frames {
  std::size_t whole = 0;
  std::size_t piece_lines = 0;
};

Frames frames_on(const std::vector<std::string>& lines, std::size_t row_lines) {
  auto starts = [](const std::string& line, std::string_view with) {
    return line.compare(0, with.size(), with) == 0;
  };
  const auto top = [&](const std::string& l) { return starts(l, "┌─ ALERTS "); };
  const auto boxed = [&](const std::string& l) { return starts(l, "│"); };
  const auto bottom = [&](const std::string& l) { return starts(l, "└"); };
  Frames frames;
  std::size_t frame_lines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (top(lines[i]) || boxed(lines[i]) || bottom(lines[i])) ++frame_lines;
    if (!top(lines[i]) || i + row_lines + 2 >= lines.size()) continue;
    bool whole = bottom(lines[i + row_lines + 2]);
    for (std::size_t j = 1; j <= row_lines + 1; ++j)
      whole = whole && boxed(lines[i + j]);
    if (whole) ++frames.whole;
  }
  frames.piece_lines = frame_lines - frames.whole * (row_lines + 3);
  return frames;
}

constexpr std::size_t ROW_LINES = 8;  // display_lines 4, two lines a row (standard)

// What the session's screen (PtySession's default 200 x 60) shows of the program's output.
struct Screen {
  std::string text;
  Frames frames;
};

Screen screen_of(const PtySession& session) {
  TerminalScreen screen(200, 60);
  screen.feed(session.output());
  Screen shown;
  const auto lines = screen.lines();
  for (const auto& line : lines)
    shown.text += line + "\n";
  shown.frames = frames_on(lines, ROW_LINES);
  return shown;
}

// What a shell prints about the stopped job, and the "fg" typed to it.
constexpr std::string_view SHELL_LINES = "\n[1]+  Stopped                 orlenta\n$ fg\norlenta\n";

// Started by a job-control shell, a stopped program gives the terminal back and stops as
// SIGTSTP's default would. After the continue it draws its table afresh below the shell's
// lines and "q" works at once; the frame from before the stop stays whole above them.
TEST_F(SignalsTest, StopGivesTheTerminalBackAndContinueDrawsAfreshBelowTheShell) {
  auto session = start_on_terminal({"--config", refused_websocket_config()}, 20s, true);
  session.send_signal(SIGTSTP);
  ASSERT_TRUE(wait_stopped(session, 10s)) << session.output();
  expect_mode_before_the_run(session);
  session.write_to_screen(SHELL_LINES);
  ASSERT_TRUE(session.wait_for("$ fg", 10s));

  const std::size_t before_continue = session.output().size();
  session.send_signal(SIGCONT);
  ASSERT_TRUE(wait_raw(session, 10s));
  ASSERT_TRUE(session.wait_for(" alerts (", 10s, before_continue)) << "the table is drawn again";
  const Screen after_fg = screen_of(session);
  EXPECT_EQ(after_fg.frames.whole, 2u) << after_fg.text;
  EXPECT_EQ(after_fg.frames.piece_lines, 0u) << after_fg.text;

  session.write("q");
  expect_stopped_normally(session, 20s);
  const Screen at_the_end = screen_of(session);
  EXPECT_EQ(at_the_end.frames.whole, 1u) << "the frame from before the stop" << at_the_end.text;
  EXPECT_EQ(at_the_end.frames.piece_lines, 0u) << at_the_end.text;
  EXPECT_LT(at_the_end.text.find("$ fg\norlenta\n"), at_the_end.text.find("Orlenta stopped"))
      << at_the_end.text;
}

// Hundreds of rows a second, and the job stopped and continued again and again, at other
// moments each time and often while the program waits on a terminal that takes nothing: no
// stop lands inside a frame. After every continue the program's first bytes reserve a new
// region below the shell's lines, and the screen shows those lines intact and whole frames
// only: the one before each stop and the one after the last continue.
TEST_F(SignalsTest, StopsAmidAFloodOfRowsNeverTearTheScreen) {
  test_support::WsTestServer server;
  const std::string config =
      write_config("[agent]\n[connection]\nwebsocket_url = \"" + server.url("/api/ws/alerts") +
                   "\"\n[display]\ndisplay_lines = 4\nupdate_interval_ms = 100\n");
  auto session = start_on_terminal({"--config", config, "--standard"}, 20s, true);
  server.wait_connection();
  const auto flood = server.send_flood(test_support::Flood{
      .count = 48'000,
      .frame = [](std::size_t i) { return ws_alert_text("R" + std::to_string(i % 1000)); },
      .duration = 120s});
  const auto deadline = Clock::now() + 20s;
  while (flood->sent() < 400 && Clock::now() < deadline)
    session.drain(20ms);
  ASSERT_GE(flood->sent(), 400u) << "the flood has not started";

  constexpr std::size_t REGION_LINES = ROW_LINES + 4;
  const std::string new_region =
      std::string(REGION_LINES, '\n') + "\x1b[" + std::to_string(REGION_LINES) + "A";
  constexpr int STOPS = 30;
  for (int stop = 1; stop <= STOPS; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    // Not read meanwhile, the terminal fills up and the program waits inside a write.
    std::this_thread::sleep_for(std::chrono::milliseconds((stop * 7) % 40));
    session.send_signal(SIGTSTP);
    ASSERT_TRUE(wait_stopped(session, 10s)) << session.output();
    const std::string shell = "\n[1]+  Stopped                 orlenta (stop " +
                              std::to_string(stop) + ")\n$ fg\norlenta\n";
    session.write_to_screen(shell);
    // The terminal is cooked again: its line ends reach the screen as CR LF.
    ASSERT_TRUE(session.wait_for("(stop " + std::to_string(stop) + ")\r\n$ fg\r\norlenta\r\n", 10s))
        << session.output();
    const std::size_t after_shell = session.output().size();
    session.send_signal(SIGCONT);
    ASSERT_TRUE(wait_raw(session, 10s));
    ASSERT_TRUE(session.wait_for(" alerts (", 10s, after_shell)) << "the table is drawn again";
    ASSERT_EQ(session.output().compare(after_shell, new_region.size(), new_region), 0)
        << "what came first after the continue: "
        << ::testing::PrintToString(session.output().substr(after_shell, 64));
  }

  // Tall enough that nothing scrolls away.
  TerminalScreen screen(200, 1000);
  screen.feed(session.output());
  std::string shown;
  const auto lines = screen.lines();
  for (const auto& line : lines)
    shown += line + "\n";
  for (int stop = 1; stop <= STOPS; ++stop) {
    EXPECT_NE(shown.find("\n[1]+  Stopped                 orlenta (stop " + std::to_string(stop) +
                         ")\n$ fg\norlenta\n"),
              std::string::npos)
        << "the shell's lines of stop " << stop << " are intact\n"
        << shown;
  }
  const Frames frames = frames_on(lines, ROW_LINES);
  EXPECT_EQ(frames.whole, static_cast<std::size_t>(STOPS) + 1) << shown;
  EXPECT_EQ(frames.piece_lines, 0u) << shown;

  session.write("q");
  expect_stopped_normally(session, 20s);
}

// Started directly on its terminal (a tmux pane's command), the program leads an orphaned
// process group, where SIGTSTP's default action stops nothing: it goes on in raw mode.
TEST_F(SignalsTest, StopInAnOrphanedProcessGroupLeavesTheProgramRunning) {
  auto session = start_on_terminal({"--config", refused_websocket_config()});
  session.send_signal(SIGTSTP);
  session.drain(300ms);
  EXPECT_NE(process_state(session.pid()), 'T');
  EXPECT_TRUE(is_raw(session));
  session.write("q");
  expect_stopped_normally(session, 20s);
  const Screen at_the_end = screen_of(session);
  EXPECT_EQ(at_the_end.frames.whole + at_the_end.frames.piece_lines, 0u)
      << "the table is cleared" << at_the_end.text;
}

// With SIGHUP ignored (nohup), closing the terminal does not end the process; the key reader
// finds the terminal gone, and the program stops as after a quit key instead of consuming
// for ever with no screen.
TEST_F(SignalsTest, TerminalClosedUnderTheProgramWithSighupIgnoredEndsIt) {
  const std::string config = write_config("[agent]\n[rabbitmq]\nurl = \"" + test_broker_url() +
                                          "\"\n[display]\ndisplay_lines = 3\n"
                                          "update_interval_ms = 100\n");
  ProgramLog log;
  Launch run = launch({"--config", config});
  run.ignored_signals = {SIGHUP};
  auto started = PtySession::start(run);
  ASSERT_TRUE(started) << started.error();
  PtySession& session = *started;
  ASSERT_TRUE(session.wait_for(" alerts (", 60s)) << session.output();
  const auto deadline = Clock::now() + 60s;
  while (log.count("Connected to RabbitMQ, consuming from") == 0 && Clock::now() < deadline)
    session.drain(50ms);
  ASSERT_EQ(log.count("Connected to RabbitMQ, consuming from"), 1u) << log.appended();

  session.close_terminal();
  EXPECT_EQ(session.wait_exit(60s), 0) << log.appended();
  EXPECT_EQ(log.count("Shutdown signal received"), 1u) << log.appended();
}

}  // namespace
}  // namespace orlenta::testing
