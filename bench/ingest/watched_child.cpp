/*
 * Runs a child either on a pseudo-terminal or with its standard output on a pipe. A reader thread,
 * started by the constructor, scans what the child writes. In terminal mode it looks for literal
 * ready and mark texts; in pipe mode it looks for "ready" and "mark <i> <ns>" lines. The reader
 * records its findings, the byte count and the first HEAD_SIZE bytes under mutex_ and signals
 * changed_, which wait_ready and wait_mark block on. pause, resume, write, wait_exit and finish
 * act on the process directly. The destructor kills a child that is still running, joins the
 * reader and closes the descriptor.
 */
#include "watched_child.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace orlenta::bench {

namespace {

// Terminal reads take up to 64 KiB at a time; pipe reads use a 4096-byte buffer.
constexpr std::size_t READ_SIZE = 1 << 16;
constexpr std::size_t HEAD_SIZE = 8192;

// Runs only in the forked child and never returns. Names are unset before the environment is
// applied, so a name that appears in both lists ends up set.
[[noreturn]] void exec_child(const ChildLaunch& launch) {
  // A benchmark that dies leaves no consumer behind on the broker.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (const auto& name : launch.unset)
    ::unsetenv(name.c_str());
  for (const auto& [name, value] : launch.environment)
    ::setenv(name.c_str(), value.c_str(), 1);
  if (!launch.working_directory.empty() && ::chdir(launch.working_directory.c_str()) != 0) {
    std::perror("chdir");
    std::_Exit(127);
  }
  std::vector<char*> argv;
  for (const auto& word : launch.argv)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  std::perror("execv");
  std::_Exit(127);
}

// The process state letter of /proc/<pid>/stat ('T' when stopped).
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return '?';
  return text[close + 2];
}

}  // namespace

WatchedChild::WatchedChild(Kind kind, pid_t pid, int fd, std::string ready_text,
                           std::vector<std::string> mark_texts, std::size_t mark_count)
    : kind_(kind),
      pid_(pid),
      fd_(fd),
      ready_text_(std::move(ready_text)),
      mark_texts_(std::move(mark_texts)),
      marks_(mark_count) {
  // The thread starts in the body, after every member has been initialized, because it reads them
  // at once.
  reader_ = std::thread([this] { kind_ == Kind::Terminal ? read_terminal() : read_pipe(); });
}

std::expected<std::unique_ptr<WatchedChild>, std::string> WatchedChild::start_on_terminal(
    const ChildLaunch& launch, std::string ready_text, std::vector<std::string> mark_texts) {
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 60;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) exec_child(launch);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const std::size_t count = mark_texts.size();
  return std::unique_ptr<WatchedChild>(new WatchedChild(
      Kind::Terminal, pid, master, std::move(ready_text), std::move(mark_texts), count));
}

std::expected<std::unique_ptr<WatchedChild>, std::string> WatchedChild::start_on_pipe(
    const ChildLaunch& launch, std::size_t mark_count) {
  int out[2];
  // Both pipe ends are close-on-exec. The dup2 onto standard output does not carry that flag over,
  // so the exec'd child keeps only its stdout.
  if (::pipe2(out, O_CLOEXEC) != 0)
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    // If /dev/null cannot be opened, the child keeps our standard input.
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    exec_child(launch);
  }
  ::close(out[1]);
  return std::unique_ptr<WatchedChild>(
      new WatchedChild(Kind::Pipe, pid, out[0], std::string(), {}, mark_count));
}

WatchedChild::~WatchedChild() {
  // A zero grace kills at once any child that has not already exited; the reader then ends when
  // the child's side closes.
  finish(std::chrono::milliseconds(0));
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

void WatchedChild::note_ready() {
  std::lock_guard lock(mutex_);
  ready_ = true;
  changed_.notify_all();
}

void WatchedChild::note_mark(std::size_t index, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  // Only the first arrival of each mark is kept, and an out-of-range index is dropped, but waiters
  // are woken either way.
  if (index < marks_.size() && !marks_[index]) marks_[index] = at;
  changed_.notify_all();
}

void WatchedChild::note_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void WatchedChild::read_terminal() {
  // The texts are looked for in order; a window keeps the end of the previous read so that a
  // text split across two reads is still found.
  std::size_t longest = ready_text_.size();
  for (const auto& text : mark_texts_)
    longest = std::max(longest, text.size());
  std::string window;
  std::vector<char> buffer(READ_SIZE);
  bool ready = false;
  std::size_t next_mark = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the child's side has closed
    // The time is taken right after the read returns, so a mark's time is when its bytes arrived,
    // not when the scan finished.
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      bytes_ += static_cast<std::uint64_t>(got);
      if (head_.size() < HEAD_SIZE) {
        head_.append(buffer.data(),
                     std::min(HEAD_SIZE - head_.size(), static_cast<std::size_t>(got)));
      }
    }
    window.append(buffer.data(), static_cast<std::size_t>(got));
    if (!ready && window.find(ready_text_) != std::string::npos) {
      ready = true;
      note_ready();
    }
    // Marks are matched strictly in order: mark i+1 is searched for only after mark i was found,
    // and several may be found in one read.
    while (next_mark < mark_texts_.size() &&
           window.find(mark_texts_[next_mark]) != std::string::npos) {
      note_mark(next_mark++, now);
    }
    if (window.size() > longest) window.erase(0, window.size() - longest);
  }
  note_closed();
}

void WatchedChild::read_pipe() {
  std::string pending;
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    {
      std::lock_guard lock(mutex_);
      if (head_.size() < HEAD_SIZE) {
        head_.append(buffer.data(),
                     std::min(HEAD_SIZE - head_.size(), static_cast<std::size_t>(got)));
      }
    }
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    // Each complete line is consumed; a partial line waits in pending for the next read, and one
    // still unfinished at end of output is dropped.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "ready") {
        note_ready();
        continue;
      }
      unsigned long long index = 0;
      long long ns = 0;
      // "mark 2 123456789" sets mark 2 to 123456789 ns on Clock's scale; lines of any other form
      // are ignored.
      if (std::sscanf(line.c_str(), "mark %llu %lld", &index, &ns) == 2) {
        note_mark(index, Clock::time_point(std::chrono::nanoseconds(ns)));
      }
    }
  }
  note_closed();
}

bool WatchedChild::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so output that closes before "ready" gives false, just
  // as a timeout does.
  return changed_.wait_for(lock, timeout, [this] { return ready_ || closed_; }) && ready_;
}

std::optional<Clock::time_point> WatchedChild::wait_mark(std::size_t index,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Wakes when the mark is set, when the index is beyond the mark count, or when output has
  // closed; after a timeout it returns whatever is recorded.
  changed_.wait_for(lock, timeout,
                    [&] { return index >= marks_.size() || marks_[index] || closed_; });
  return index < marks_.size() ? marks_[index] : std::nullopt;
}

std::uint64_t WatchedChild::bytes_read() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::string WatchedChild::head() const {
  std::lock_guard lock(mutex_);
  return head_;
}

bool WatchedChild::pause() {
  if (::kill(pid_, SIGSTOP) != 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Polls the process state every 200 microseconds for up to 5 seconds.
  while (Clock::now() < deadline) {
    if (state_of(pid_) == 'T') return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void WatchedChild::resume() {
  ::kill(pid_, SIGCONT);
}

void WatchedChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // An error or zero-byte write drops the rest of the bytes without any report.
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::optional<int> WatchedChild::wait_exit(std::chrono::milliseconds timeout) {
  // The status is cached because the child can be reaped only once; a second waitpid would fail.
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child killed by SIGKILL, signal 9, reports 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // waitpid fails, for example, when there is no such child to reap; that gives nullopt.
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void WatchedChild::finish(std::chrono::milliseconds grace) {
  if (wait_exit(grace)) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGKILL);
  // Waits up to 10 seconds for the killed child to be reaped.
  wait_exit(std::chrono::seconds(10));
}

}  // namespace orlenta::bench
