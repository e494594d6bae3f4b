#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orlenta::testing {
namespace {

using Clock = std::chrono::steady_clock;

// In the child, after fork: the environment and working directory, then exec with the
// standard descriptors only, as from a shell (the test runner may leave others open).
[[noreturn]] void exec_child(const Launch& launch) {
  close_range(3, ~0u, 0);
  for (const auto& name : launch.unset)
    unsetenv(name.c_str());
  for (const auto& [name, value] : launch.environment)
    setenv(name.c_str(), value.c_str(), 1);
  if (!launch.working_directory.empty() && chdir(launch.working_directory.c_str()) != 0) {
    _exit(126);
  }
  for (const int signal_number : launch.ignored_signals)
    signal(signal_number, SIG_IGN);
  if (launch.stderr_to_closed_pipe) {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    close(ends[0]);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);  // as a shell leaves it: a write there raises SIGPIPE
  }
  std::vector<char*> argv;
  for (const auto& word : launch.argv)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// In the session leader of start_job: what a job-control shell does for a foreground job.
[[noreturn]] void run_as_job(const Launch& launch, int report) {
  signal(SIGTTOU, SIG_IGN);  // so that either side may hand the terminal to the job
  const pid_t program = fork();
  if (program < 0) _exit(125);
  if (program == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    exec_child(launch);
  }
  setpgid(program, program);  // either side may come first
  tcsetpgrp(STDIN_FILENO, program);
  (void)::write(report, &program, sizeof program);
  close(report);
  int raw = 0;
  while (waitpid(program, &raw, 0) < 0) {
    if (errno != EINTR) _exit(125);
  }
  _exit(decode_status(raw));
}

}  // namespace

std::expected<PtySession, std::string> PtySession::start(const Launch& launch, int columns,
                                                         int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) exec_child(launch);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return PtySession(master, pid, pid);
}

std::expected<PtySession, std::string> PtySession::start_job(const Launch& launch, int columns,
                                                             int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, &size);
  if (shell < 0) {
    close(report[0]);
    close(report[1]);
    return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
  }
  if (shell == 0) {
    close(report[0]);
    run_as_job(launch, report[1]);
  }
  close(report[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  pid_t program = -1;
  ssize_t n = 0;
  while ((n = read(report[0], &program, sizeof program)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  PtySession session(master, shell, program);
  if (n != sizeof program) return std::unexpected(std::string("the job did not start"));
  return session;
}

PtySession::PtySession(PtySession&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      program_(std::exchange(other.program_, -1)),
      status_(other.status_),
      output_(std::move(other.output_)) {}

PtySession::~PtySession() {
  if (pid_ > 0 && !status_) {
    if (program_ > 0 && program_ != pid_) kill(program_, SIGKILL);
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PtySession::read_some(std::chrono::milliseconds timeout) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the child's side of the terminal is closed
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::wait_for(std::string_view text, std::chrono::milliseconds timeout,
                          std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (output_.size() > from && output_.find(text, from) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    if (!read_some(std::chrono::milliseconds(remaining_ms(deadline))) &&
        (Clock::now() >= deadline || has_exited())) {
      // The child may be gone; what it wrote last is still worth a look.
      while (read_some(std::chrono::milliseconds(0))) {
      }
      return output_.size() > from && output_.find(text, from) != std::string::npos;
    }
  }
}

bool PtySession::has_exited() const {
  if (status_) return true;
  siginfo_t info{};
  // WNOWAIT: look without reaping, so that wait_exit still gets the status.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void PtySession::drain(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline)
    read_some(std::chrono::milliseconds(remaining_ms(deadline)));
}

void PtySession::send_signal(int signal) {
  if (program_ > 0 && !status_) kill(program_, signal);
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decode_status(raw);
      while (read_some(std::chrono::milliseconds(0))) {
      }
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep reading so that a child blocked on a full terminal can go on.
    read_some(std::chrono::milliseconds(std::min(20, remaining_ms(deadline))));
  }
}

std::optional<termios> PtySession::mode() const {
  termios mode{};
  if (tcgetattr(master_, &mode) != 0) return std::nullopt;
  return mode;
}

void PtySession::write_to_screen(std::string_view bytes) {
  char name[128];
  if (master_ < 0 || ptsname_r(master_, name, sizeof name) != 0) return;
  const int slave = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave < 0) return;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!bytes.empty() && Clock::now() < deadline) {
    const ssize_t n = ::write(slave, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // The terminal is full of what the program wrote before: it has to be read first.
    if (n < 0 && errno == EAGAIN) {
      read_some(std::chrono::milliseconds(20));
      continue;
    }
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  close(slave);
}

void PtySession::close_terminal() {
  if (master_ >= 0) close(std::exchange(master_, -1));
}

std::optional<char> process_state(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // "pid (name) S ...": the name may hold anything, so look after its last ")".
  const auto close = stat.rfind(')');
  if (!file || close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

std::expected<Finished, std::string> run_without_terminal(const Launch& launch,
                                                          std::chrono::milliseconds timeout) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    exec_child(launch);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  Finished finished;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&finished.out, &finished.err};
  const auto deadline = Clock::now() + timeout;
  int open_pipes = 2;
  while (open_pipes > 0 && Clock::now() < deadline) {
    if (poll(fds, 2, remaining_ms(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[8192];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // The pipes close a moment before the child can be reaped.
  int raw = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &raw, WNOHANG)) == 0 && Clock::now() < deadline) {
    poll(nullptr, 0, 5);
  }
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    return std::unexpected("the program did not end in time; output so far:\n" + finished.err);
  }
  finished.status = decode_status(raw);
  return finished;
}

}  // namespace orlenta::testing
