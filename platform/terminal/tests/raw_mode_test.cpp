#include "platform_terminal/raw_mode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "orlenta_hang_guard/hang_guard.hpp"
#include "platform_terminal/job_control.hpp"
#include "platform_terminal/os_error.hpp"

namespace platform::terminal {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read_end;
  Fd write_end;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = Fd(fds[0]);
      write_end = Fd(fds[1]);
    }
  }
};

struct Pty {
  Fd master;
  Fd slave;
  std::string name;
  Pty() {
    int m = -1;
    int s = -1;
    char path[128] = {};
    if (::openpty(&m, &s, path, nullptr, nullptr) == 0) {
      master = Fd(m);
      slave = Fd(s);
      name = path;
    }
  }
};

termios mode_of(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0) << std::strerror(errno);
  return t;
}

void expect_same_mode(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

void expect_raw(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

bool is_cooked(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

std::string read_some(int fd) {
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void write_all(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(RawMode, EnableSetsRawModeAndDisableRestoresIt) {
  Pty pty;
  ASSERT_GE(pty.slave.fd, 0);
  const termios before = mode_of(pty.slave.fd);
  ASSERT_TRUE(is_cooked(before));

  auto mode = RawMode::enable_on(pty.slave.fd);
  ASSERT_TRUE(mode.has_value()) << mode.error().message();
  EXPECT_TRUE(mode->active());
  EXPECT_EQ(mode->fd(), pty.slave.fd);
  expect_raw(mode_of(pty.slave.fd));

  EXPECT_TRUE(mode->disable().has_value());
  EXPECT_FALSE(mode->active());
  expect_same_mode(mode_of(pty.slave.fd), before);
  EXPECT_TRUE(mode->disable().has_value());  // a second call does nothing
}

TEST(RawMode, DestructionRestoresAndMovesKeepOneOwner) {
  Pty pty;
  ASSERT_GE(pty.slave.fd, 0);
  const termios before = mode_of(pty.slave.fd);
  {
    auto mode = RawMode::enable_on(pty.slave.fd);
    ASSERT_TRUE(mode.has_value());
    RawMode moved = std::move(*mode);
    { RawMode dropped = std::move(*mode); }  // an emptied guard gives nothing back
    EXPECT_FALSE(mode->active());
    EXPECT_TRUE(moved.active());
    expect_raw(mode_of(pty.slave.fd));
  }
  expect_same_mode(mode_of(pty.slave.fd), before);
}

// What the table drawing and the key path rely on: Ctrl+C arrives as a byte instead of a
// signal, and "\n" goes out as it is (the table writes its own "\r").
TEST(RawMode, BytesPassUnchangedBothWays) {
  Pty pty;
  ASSERT_GE(pty.slave.fd, 0);
  auto mode = RawMode::enable_on(pty.slave.fd);
  ASSERT_TRUE(mode.has_value());

  write_all(pty.master.fd, "\x03\r\x1a");
  EXPECT_EQ(read_some(pty.slave.fd), "\x03\r\x1a");
  write_all(pty.slave.fd, "ab\n");
  EXPECT_EQ(read_some(pty.master.fd), "ab\n");
}

TEST(RawMode, DisableReportsTheErrorOfAHungUpTerminal) {
  Pty pty;
  ASSERT_GE(pty.slave.fd, 0);
  auto mode = RawMode::enable_on(pty.slave.fd);
  ASSERT_TRUE(mode.has_value());
  pty.master.reset();
  auto disabled = mode->disable();
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(os_error_text(disabled.error()), "Input/output error (os error 5)");
  EXPECT_FALSE(mode->active());
  EXPECT_TRUE(mode->disable().has_value());
}

TEST(RawMode, FailsOnWhatIsNotATerminal) {
  Pipe pipe;
  auto mode = RawMode::enable_on(pipe.read_end.fd);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().value(), ENOTTY);
  EXPECT_EQ(os_error_text(mode.error()), "Inappropriate ioctl for device (os error 25)");
}

// Runs `body` in a child in a new session (no controlling terminal) with standard input from
// /dev/null; the child reports through `report`, a pipe to the parent.
template <typename Body>
pid_t spawn_without_terminal(Pipe& report, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    report.read_end.reset();
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    body(report.write_end.fd);
    ::_exit(0);
  }
  report.write_end.reset();
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RawMode, FailsWithoutAnyTerminal) {
  Pipe report;
  const pid_t pid = spawn_without_terminal(report, [](int out) {
    auto mode = RawMode::enable();
    const std::string text = mode ? "enabled" : os_error_text(mode.error());
    (void)::write(out, text.data(), text.size());
  });
  EXPECT_EQ(read_some(report.read_end.fd), "No such device or address (os error 6)");
  EXPECT_EQ(exit_status(pid), 0);
}

TEST(RawMode, FallsBackToTheControllingTerminal) {
  Pty pty;
  ASSERT_GE(pty.slave.fd, 0);
  const termios before = mode_of(pty.slave.fd);
  Pipe report;
  Pipe proceed;
  const std::string slave_name = pty.name;
  const pid_t pid = spawn_without_terminal(report, [&](int out) {
    // Opening the slave in the new session makes it the controlling terminal.
    const int tty = ::open(slave_name.c_str(), O_RDWR);
    if (tty < 0) ::_exit(1);
    ::close(tty);
    auto mode = RawMode::enable();
    (void)::write(out, mode ? "R" : "F", 1);
    char ignored;
    (void)::read(proceed.read_end.fd, &ignored, 1);
  });
  proceed.read_end.reset();
  ASSERT_EQ(read_some(report.read_end.fd), "R");
  expect_raw(mode_of(pty.slave.fd));
  write_all(proceed.write_end.fd, "x");
  EXPECT_EQ(exit_status(pid), 0);
  expect_same_mode(mode_of(pty.slave.fd), before);
}

// How a child in raw mode on its controlling terminal dies.
enum class Ending { KilledBy, Aborts, Throws, Faults, Exits };

struct Death {
  const char* name;
  Ending ending;
  int signal;  // the signal sent, or the one the child dies of
};

const Death DEATHS[] = {
    {"sigterm", Ending::KilledBy, SIGTERM}, {"sighup", Ending::KilledBy, SIGHUP},
    {"sigquit", Ending::KilledBy, SIGQUIT}, {"sigpipe", Ending::KilledBy, SIGPIPE},
    {"sigusr1", Ending::KilledBy, SIGUSR1}, {"sigalrm", Ending::KilledBy, SIGALRM},
    {"sigxcpu", Ending::KilledBy, SIGXCPU}, {"sigrtmin", Ending::KilledBy, SIGRTMIN},
    {"abort", Ending::Aborts, SIGABRT},     {"uncaught_exception", Ending::Throws, SIGABRT},
    {"segfault", Ending::Faults, SIGSEGV},  {"exit", Ending::Exits, 0},
};

void PrintTo(const Death& d, std::ostream* os) {
  *os << d.name;
}

constexpr int EXIT_CODE = 7;

[[noreturn]] void die(Ending ending) {
  switch (ending) {
    case Ending::Aborts:
      std::abort();
    case Ending::Throws:
      // On a thread of its own, so that no test framework catches it.
      std::thread([] { throw std::runtime_error("uncaught"); }).join();
      break;
    case Ending::Faults: {
      // A page with no access gives a real fault, where UBSan would catch a null pointer.
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
      break;
    }
    case Ending::Exits:
      std::exit(EXIT_CODE);
    case Ending::KilledBy:
      break;
  }
  for (;;)
    ::pause();
}

// How a child stands to its terminal, which decides what a stop signal does to it.
enum class Group {
  // Session leader on the pty as its controlling terminal, with its parent in another session:
  // an orphaned process group, as a program started as a tmux pane's command.
  Orphaned,
  // In a process group of its own under its parent's session, the pty only its standard
  // input: a stop signal stops it.
  Job,
};

// A child on a fresh pty as its standard input, in raw mode, that takes commands from a pipe:
// 'r' resume() (answers R or F), 's' stopped_since_asked() (Y or N), 'p' a ping (P), 'h' a
// StopsDeferred made (H), 'u' that guard ended (U, after any stop it let through), a digit
// an Ending.
struct RawChild {
  pid_t pid = -1;
  Fd master;
  Fd slave;  // the parent's own view of the child's terminal
  Pipe ready;
  Pipe command;
  termios before{};

  // `setup` runs in the child before raw mode is switched on.
  template <typename Setup>
  explicit RawChild(Setup setup, Group group = Group::Orphaned) {
    int m = -1;
    if (group == Group::Orphaned) {
      pid = ::forkpty(&m, nullptr, nullptr, nullptr);
    } else {
      int s = -1;
      if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) return;
      pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(s, STDIN_FILENO);
        ::close(s);
        ::close(m);
      } else {
        ::close(s);
      }
    }
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      setup();
      char go;
      if (::read(command.read_end.fd, &go, 1) != 1) ::_exit(1);
      auto mode = RawMode::enable();
      (void)::write(ready.write_end.fd, mode ? "R" : "F", 1);
      std::optional<platform::terminal::StopsDeferred> held;
      for (char action = 0; ::read(command.read_end.fd, &action, 1) == 1;) {
        if (action == 'h') {
          held.emplace();
          (void)::write(ready.write_end.fd, "H", 1);
          continue;
        }
        if (action == 'u') {
          held.reset();
          (void)::write(ready.write_end.fd, "U", 1);
          continue;
        }
        if (action == 'r') {
          (void)::write(ready.write_end.fd, mode->resume() ? "R" : "F", 1);
        } else if (action == 's') {
          (void)::write(ready.write_end.fd, mode->stopped_since_asked() ? "Y" : "N", 1);
        } else if (action == 'p') {
          (void)::write(ready.write_end.fd, "P", 1);
        } else {
          die(static_cast<Ending>(action - '0'));
        }
      }
      ::_exit(1);
    }
    master = Fd(m);
    ready.write_end.reset();
    command.read_end.reset();
    slave = Fd(::open(::ptsname(m), O_RDWR | O_NOCTTY | O_CLOEXEC));
    before = mode_of(slave.fd);
    write_all(command.write_end.fd, "g");
  }

  // The child's next answer, or nothing when it gives none in time (it is stopped).
  std::string answer() {
    pollfd wait{ready.read_end.fd, POLLIN, 0};
    const auto guard = orlenta::test_support::scaled(std::chrono::seconds(10));
    if (::poll(&wait, 1, static_cast<int>(guard.count())) != 1) return {};
    return read_some(ready.read_end.fd);
  }
  bool entered_raw_mode() { return answer() == "R"; }
  void send(char c) { write_all(command.write_end.fd, std::string_view(&c, 1)); }
  std::string ask(char c) {
    send(c);
    return answer();
  }

  int wait(int options = 0) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, options), pid);
    reaped = reaped || WIFEXITED(status) || WIFSIGNALED(status);
    return status;
  }

  // A child that a failed test left stopped or running goes with it.
  ~RawChild() {
    if (pid <= 0 || reaped) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  RawChild(const RawChild&) = delete;
  RawChild& operator=(const RawChild&) = delete;

  bool reaped = false;
};

class EmergencyRestore : public ::testing::TestWithParam<Death> {};

TEST_P(EmergencyRestore, GivesTheSavedModeBackBeforeTheProcessDies) {
  const Death& death = GetParam();
  RawChild child([&death] {
    // AddressSanitizer's fault handler, installed first, would stay and take the fault: the
    // restore leaves a handler of someone else alone.
    if (death.ending == Ending::Faults) ::signal(SIGSEGV, SIG_DFL);
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_GE(child.slave.fd, 0);
  ASSERT_TRUE(is_cooked(child.before));
  ASSERT_TRUE(child.entered_raw_mode());
  expect_raw(mode_of(child.slave.fd));

  if (death.ending == Ending::KilledBy) {
    ASSERT_EQ(::kill(child.pid, death.signal), 0);
  } else {
    child.send(static_cast<char>('0' + static_cast<int>(death.ending)));
  }
  const int status = child.wait();
  if (death.ending == Ending::Exits) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE);
  } else {
    // The signal still ends the process with its default action.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), death.signal);
  }
  expect_same_mode(mode_of(child.slave.fd), child.before);
}

INSTANTIATE_TEST_SUITE_P(Endings, EmergencyRestore, ::testing::ValuesIn(DEATHS),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop is SIGTSTP's own (a shell reports "Stopped", not "Stopped (signal)"), and the owner
// learns of it once.
TEST(EmergencyRestore, StopGivesTheSavedModeBackAndResumeEntersRawModeAgain) {
  RawChild child([] {}, Group::Job);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.entered_raw_mode());
  EXPECT_EQ(child.ask('s'), "N");
  ASSERT_EQ(::kill(child.pid, SIGTSTP), 0);
  int status = child.wait(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  expect_same_mode(mode_of(child.slave.fd), child.before);

  ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
  EXPECT_EQ(child.ask('s'), "Y");
  EXPECT_EQ(child.ask('s'), "N");
  ASSERT_TRUE(child.ask('r') == "R");
  expect_raw(mode_of(child.slave.fd));

  // Stopped again: the handler was put back after the first stop.
  ASSERT_EQ(::kill(child.pid, SIGTSTP), 0);
  status = child.wait(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  expect_same_mode(mode_of(child.slave.fd), child.before);
  ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
  ASSERT_TRUE(child.ask('r') == "R");
  child.send(static_cast<char>('0' + static_cast<int>(Ending::Exits)));
  status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  expect_same_mode(mode_of(child.slave.fd), child.before);
}

// While a StopsDeferred lives a stop waits, with the terminal still raw; it is taken where
// the guard ends, and counted once the continue has come.
TEST(EmergencyRestore, StopWaitsForTheEndOfAStopsDeferred) {
  RawChild child([] {}, Group::Job);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.entered_raw_mode());
  ASSERT_EQ(child.ask('h'), "H");
  ASSERT_EQ(::kill(child.pid, SIGTSTP), 0);
  // The signal is pending before the ping is written, so an answer means it waited.
  ASSERT_EQ(child.ask('p'), "P") << "the child stopped inside the guard";
  expect_raw(mode_of(child.slave.fd));
  EXPECT_EQ(child.ask('s'), "N") << "no stop has happened yet";

  child.send('u');
  const int status = child.wait(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  expect_same_mode(mode_of(child.slave.fd), child.before);
  ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
  ASSERT_EQ(child.answer(), "U");
  EXPECT_EQ(child.ask('s'), "Y");
  ASSERT_TRUE(child.ask('r') == "R");
  child.send(static_cast<char>('0' + static_cast<int>(Ending::Exits)));
  ASSERT_TRUE(WIFEXITED(child.wait()));
  expect_same_mode(mode_of(child.slave.fd), child.before);
}

// The kernel discards SIGTSTP's default stop in an orphaned process group; the child goes on
// and, in the foreground of its terminal, is in raw mode again without a resume().
TEST(EmergencyRestore, StopInAnOrphanedGroupLeavesTheChildRunningInRawMode) {
  RawChild child([] {}, Group::Orphaned);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.entered_raw_mode());
  ASSERT_EQ(::kill(child.pid, SIGTSTP), 0);
  // The signal is pending before the ping is written, so an answer means it was handled.
  ASSERT_EQ(child.ask('p'), "P") << "the child is stopped";
  expect_raw(mode_of(child.slave.fd));
  EXPECT_EQ(child.ask('s'), "N") << "no stop took place";
  ASSERT_EQ(::kill(child.pid, SIGTSTP), 0);
  ASSERT_EQ(child.ask('p'), "P");
  expect_raw(mode_of(child.slave.fd));
  child.send(static_cast<char>('0' + static_cast<int>(Ending::Exits)));
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  expect_same_mode(mode_of(child.slave.fd), child.before);
}

// A process started under nohup keeps ignoring SIGHUP in raw mode.
TEST(EmergencyRestore, LeavesAnIgnoredSignalIgnored) {
  RawChild child([] { ::signal(SIGHUP, SIG_IGN); });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.entered_raw_mode());
  ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
  // The signal is pending before the ping is written, so an answer means it was ignored.
  EXPECT_EQ(child.ask('p'), "P");
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  expect_same_mode(mode_of(child.slave.fd), child.before);
}

}  // namespace
}  // namespace platform::terminal
