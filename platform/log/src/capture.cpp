/*
 * Implements the two test log captures and the level field that the line formatter shares.
 * LogCapture swaps spdlog's default logger for one whose sink keeps each event as its level field
 * and message in a mutex-guarded store. LogFileCapture instead installs the program's file logger,
 * without colour, into a fresh temporary directory and reads that file back. Both keep the
 * previous default logger and restore it in their destructors.
 */
#include "platform_log/capture.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform_log/file_logger.hpp"

namespace platform::log {

// Critical shares the ERROR field with err, and off or any other value gets five spaces, so the
// field stays five characters wide.
const char* level_field(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "     ";
  }
}

namespace {

// The sink holds the store by shared pointer, so the store lives as long as any logger still
// holding this sink.
template <typename Store>
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<Store> store) : store_(std::move(store)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = level_field(msg.level);
    line += ' ';
    line.append(msg.payload.data(), msg.payload.size());
    std::lock_guard lock(store_->mutex);
    store_->lines.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace

LogCapture::LogCapture() : store_(std::make_shared<Store>()), previous_(spdlog::default_logger()) {
  auto logger =
      std::make_shared<spdlog::logger>("capture", std::make_shared<CaptureSink<Store>>(store_));
  // Trace level records every event, whatever level the replaced logger had.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

LogCapture::~LogCapture() {
  spdlog::set_default_logger(previous_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

void LogCapture::clear() {
  std::lock_guard lock(store_->mutex);
  store_->lines.clear();
}

LogFileCapture::LogFileCapture() : previous_(spdlog::default_logger()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orlenta-log-XXXXXX";
  // Should either step fail, the test finds no lines.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  directory_ = pattern;
  install_file_logger(directory_ + "/orlenta.log", {.color = false});
}

LogFileCapture::~LogFileCapture() {
  spdlog::set_default_logger(previous_);
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::string> LogFileCapture::lines() const {
  if (directory_.empty()) return {};
  std::ifstream file(directory_ + "/orlenta.log", std::ios::binary);
  // Reads the whole file at once; a file that cannot be opened gives an empty text and so no
  // lines.
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    // Each line runs through its newline. A last line without one ends at the end of the text, so
    // "a\nb" gives "a\n" and "b".
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace platform::log
