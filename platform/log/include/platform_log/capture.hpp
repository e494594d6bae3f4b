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

// While alive, the default logger is the program's file logger (without colour) writing a
// file of its own, so that a test sees the lines exactly as the log file gets them. The
// previous default logger comes back, and the file goes, on destruction.
class LogFileCapture {
 public:
  LogFileCapture();
  ~LogFileCapture();
  LogFileCapture(const LogFileCapture&) = delete;
  LogFileCapture& operator=(const LogFileCapture&) = delete;

  // The lines written so far, each with its line end.
  std::vector<std::string> lines() const;

 private:
  std::string directory_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The five-character level field of a log line.
const char* level_field(spdlog::level::level_enum level);

}  // namespace platform::log
