// The log file's line format as an spdlog formatter.
#pragma once

#include <memory>

#include <spdlog/formatter.h>

namespace platform::log {

// Writes "<UTC time> <LEVEL> <message>\n", the time as "2025-01-02T12:30:00.123456Z" and the
// level in its five-character field. With colour the time is dimmed and the level coloured
// (ANSI). Control characters in the message are written as escapes ("\n", "\u{1b}"), so an
// event stays one line and cannot drive the terminal of whoever reads the log.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool color) : color_(color) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool color_;
};

}  // namespace platform::log
