#include "platform_log/capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace platform::log {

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
  auto logger = std::make_shared<spdlog::logger>(
      "capture", std::make_shared<CaptureSink<Store>>(store_));
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

void LogCapture::clear() {
  std::lock_guard lock(store_->mutex);
  store_->lines.clear();
}

}  // namespace platform::log
