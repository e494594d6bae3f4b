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
  return PtySession(master, pid);
}

PtySession::PtySession(PtySession&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      output_(std::move(other.output_)) {}

PtySession::~PtySession() {
  if (pid_ > 0 && !status_) {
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
  if (pid_ > 0 && !status_) kill(pid_, signal);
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
