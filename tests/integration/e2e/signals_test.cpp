// Signals from outside sent to the real program in a pseudo-terminal: interrupts during a slow
// start, signals that end the process, and a stop followed by a continue.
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
#include "program_files.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string broker_url() {
  const char* url = std::getenv("ORLENTA_TEST_AMQP_URL");
  return url != nullptr && *url != '\0' ? url : "amqp://guest:guest@127.0.0.1:5673/%2f";
}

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

  // The program on a terminal, once its table is drawn (raw mode is on by then).
  PtySession start_on_terminal(std::vector<std::string> words,
                               std::chrono::milliseconds timeout = 20s) {
    auto session = PtySession::start(launch(std::move(words)));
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
  const std::string url = broker_url();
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
  while (Clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT: the stop stays to be seen; wait_exit looks for the exit only.
    if (waitid(P_PID, static_cast<id_t>(session.pid()), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == session.pid() && info.si_code == CLD_STOPPED) {
      return true;
    }
    session.drain(20ms);
  }
  return false;
}

bool wait_raw(PtySession& session, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!is_raw(session)) {
    if (Clock::now() >= deadline) return false;
    session.drain(20ms);
  }
  return true;
}

TEST_F(SignalsTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  auto session = start_on_terminal({"--config", refused_websocket_config()});
  session.send_signal(SIGTSTP);
  ASSERT_TRUE(wait_stopped(session, 10s)) << session.output();
  expect_mode_before_the_run(session);

  const std::size_t before_continue = session.output().size();
  session.send_signal(SIGCONT);
  ASSERT_TRUE(wait_raw(session, 10s));
  EXPECT_TRUE(session.wait_for(" alerts (", 10s, before_continue)) << "the table is drawn again";
  session.write("q");
  expect_stopped_normally(session, 20s);
}

}  // namespace
}  // namespace orlenta::testing
