// Captures what the process logs through spdlog's default logger, for tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace platform::log {

// While alive, the default logger records every event as "<LEVEL> <message>", the level
// in the five-character field of the log file (" INFO", " WARN", "ERROR", ...). The
// previous default logger comes back on destruction.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();

 private:
  struct Store {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Store> store_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The five-character level field of a log line.
const char* level_field(spdlog::level::level_enum level);

}  // namespace platform::log
