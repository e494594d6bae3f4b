// The log file's line format as an spdlog formatter.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <spdlog/formatter.h>

namespace platform::log {

inline constexpr std::size_t MAX_LINE_BYTES = 16 * 1024;
inline constexpr std::string_view CUT_MARKER = " [truncated]";

// Writes "<UTC time> <LEVEL> <message>\n", the time as "2025-01-02T12:30:00.123456Z" and the
// level in its five-character field. With colour the time is dimmed and the level coloured
// (ANSI). Control characters in the message are written as escapes ("\n", "\u{1b}"), so an
// event stays one line and cannot drive the terminal of whoever reads the log. A line longer
// than MAX_LINE_BYTES (line end included) is cut to that length, between two characters or
// escapes of the message, and ends with CUT_MARKER, so that one message cannot fill the disk.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool color) : color_(color) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool color_;
};

}  // namespace platform::log
