#include "orlenta_tui/screen_writer.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orlenta::tui {
namespace {

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. Held back for
// the write, the signal is taken out again afterwards, so that it neither ends the process
// nor waits for a later unblock; one that was already pending stays.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    ::sigemptyset(&pipe_);
    ::sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending{};
    was_pending_ = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  ~PipeSignalHeld() {
    const int saved_errno = errno;
    if (broken_ && !was_pending_) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved_errno;
  }

  void broken() { broken_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
  bool broken_ = false;
};

// Writes all of `bytes` unless the descriptor fails; returns the errno of a failure, or 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

void FdWriter::write(std::string_view bytes) {
  if (!quiet_on_broken_pipe_) {
    (void)write_all(fd_, bytes);
    return;
  }
  PipeSignalHeld held;
  if (write_all(fd_, bytes) == EPIPE) held.broken();
}

int WriterBuffer::overflow(int c) {
  if (c != traits_type::eof()) {
    const char byte = traits_type::to_char_type(c);
    writer_.write(std::string_view(&byte, 1));
  }
  return traits_type::not_eof(c);
}

std::streamsize WriterBuffer::xsputn(const char* bytes, std::streamsize count) {
  writer_.write(std::string_view(bytes, static_cast<std::size_t>(count)));
  return count;
}

FdWriter& standard_output() {
  static FdWriter writer(STDOUT_FILENO);
  return writer;
}

FdWriter& standard_error() {
  // The fatal error and the stop line go here: a reader that went away must not change how
  // the program ends.
  static FdWriter writer(STDERR_FILENO, true);
  return writer;
}

}  // namespace orlenta::tui
