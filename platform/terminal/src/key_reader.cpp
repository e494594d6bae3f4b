#include "platform_terminal/key_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform_terminal/key_parser.hpp"

namespace platform::terminal {

struct KeyReader::Worker {
  int fd = -1;
  int wake_read = -1;  // a self-pipe: one byte ends the poll at once
  int wake_write = -1;
  KeyHandler on_key;
  ErrorHandler on_error;
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~Worker() {
    for (const int f : {fd, wake_read, wake_write}) {
      if (f >= 0) ::close(f);
    }
  }

  void report(int error, bool terminal_gone = false) {
    if (!stopping.load() && on_error)
      on_error({std::error_code(error, std::system_category()), terminal_gone});
  }

  // A hung-up terminal, or a pseudo-terminal whose other side closed, polls as POLLHUP.
  bool hung_up() const {
    pollfd probe{fd, 0, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP) != 0;
  }

  void deliver(const std::vector<KeyEvent>& events) {
    for (const KeyEvent& event : events) {
      if (stopping.load()) return;
      if (on_key) on_key(event);
    }
  }

  void run() {
    KeyParser parser;
    std::array<char, 1024> buffer;
    while (!stopping.load()) {
      std::array<pollfd, 2> fds = {pollfd{fd, POLLIN, 0}, pollfd{wake_read, POLLIN, 0}};
      const int timeout = parser.pending() ? static_cast<int>(ESCAPE_TIMEOUT.count()) : -1;
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return report(errno);
      }
      if (fds[1].revents != 0) return;
      if (ready == 0) {
        deliver(parser.flush());
        continue;
      }
      if ((fds[0].revents & POLLNVAL) != 0) return report(EBADF);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        deliver(parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Raw mode reads nothing only once hung up; EIO also comes of a read from the background
      // that the kernel refuses, which the terminal outlives.
      const int error = n == 0 ? EIO : errno;
      const bool gone = n == 0 || hung_up();
      deliver(parser.flush());  // what came before the end is all there is
      return report(error, gone);
    }
  }
};

std::expected<KeyReader, std::error_code> KeyReader::start(int fd, KeyHandler on_key,
                                                           ErrorHandler on_error) {
  auto last_error = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  auto worker = std::make_shared<Worker>();
  worker->on_key = std::move(on_key);
  worker->on_error = std::move(on_error);
  worker->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (worker->fd < 0) return last_error();
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return last_error();
  worker->wake_read = pipe_fds[0];
  worker->wake_write = pipe_fds[1];
  try {
    // The thread holds the worker too, so that a reader dropped from its own handler is safe.
    worker->thread = std::thread([w = worker] { w->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  return KeyReader(std::move(worker));
}

KeyReader::KeyReader(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}

KeyReader::KeyReader(KeyReader&&) noexcept = default;

KeyReader& KeyReader::operator=(KeyReader&& other) noexcept {
  if (this != &other) {
    stop();
    worker_ = std::move(other.worker_);
  }
  return *this;
}

KeyReader::~KeyReader() {
  stop();
}

void KeyReader::stop() {
  if (!worker_) return;
  Worker& w = *worker_;
  if (!w.stopping.exchange(true)) {
    const char byte = 0;
    while (::write(w.wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (w.thread.joinable()) {
    if (w.thread.get_id() == std::this_thread::get_id()) {
      w.thread.detach();  // called from a handler: the loop ends when the handler returns
    } else {
      w.thread.join();
    }
  }
}

}  // namespace platform::terminal
