#include "platform_log/file_logger.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform_log/line_formatter.hpp"

namespace platform::log {
namespace {

// Appends each formatted line to a file descriptor with one write, under the sink's lock,
// so lines from concurrent threads stay whole.
class AppendSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendSink(int fd) : fd_(fd) {}
  ~AppendSink() override { ::close(fd_); }
  AppendSink(const AppendSink&) = delete;
  AppendSink& operator=(const AppendSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    std::size_t left = line.size();
    // A short write only happens on a full disk or a signal; finish the line if we can.
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return;  // nothing sensible to do about a log that cannot be written
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

// The log lives at a fixed name in a shared directory: never follow a symbolic link, never
// block on a FIFO, and only append to a regular file of ours that no other name points to.
int open_log_file(const std::string& path) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_uid == ::geteuid() && info.st_nlink == 1;
  const int flags = usable ? ::fcntl(fd, F_GETFL) : -1;
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

bool color_enabled(const char* no_color) {
  return no_color == nullptr || *no_color == '\0';
}

LogOptions log_options_from_env() {
  return {.color = color_enabled(std::getenv("NO_COLOR"))};
}

bool install_file_logger(const std::string& path, const LogOptions& options) {
  const int fd = open_log_file(path);
  std::shared_ptr<spdlog::logger> logger;
  if (fd >= 0) {
    auto sink = std::make_shared<AppendSink>(fd);
    sink->set_formatter(std::make_unique<LineFormatter>(options.color));
    logger = std::make_shared<spdlog::logger>("orlenta", std::move(sink));
    logger->set_level(spdlog::level::info);
  } else {
    logger = std::make_shared<spdlog::logger>("orlenta");
    logger->set_level(spdlog::level::off);
  }
  // spdlog reports its own failures on stderr, which would land in the middle of the table.
  logger->set_error_handler([](const std::string&) {});
  spdlog::set_default_logger(std::move(logger));
  return fd >= 0;
}

}  // namespace platform::log
