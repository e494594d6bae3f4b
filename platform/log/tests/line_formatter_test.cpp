#include "platform_log/line_formatter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <spdlog/details/log_msg.h>

namespace platform::log {
namespace {

using namespace std::chrono;

// 2025-01-02T12:30:00.123456789Z
const spdlog::log_clock::time_point TIME{duration_cast<spdlog::log_clock::duration>(
    (sys_days{2025y / 1 / 2} + 12h + 30min + 123'456'789ns).time_since_epoch())};

std::string line(bool color, spdlog::level::level_enum level, std::string_view message) {
  const spdlog::details::log_msg msg(TIME, spdlog::source_loc{}, "orlenta", level,
                                     spdlog::string_view_t(message.data(), message.size()));
  spdlog::memory_buf_t dest;
  LineFormatter(color).format(msg, dest);
  return {dest.data(), dest.size()};
}

TEST(LineFormatter, WritesPlainLinesForEveryLevel) {
  const struct {
    spdlog::level::level_enum level;
    const char* text;
  } cases[] = {
      {spdlog::level::trace, "2025-01-02T12:30:00.123456Z TRACE Connecting\n"},
      {spdlog::level::debug, "2025-01-02T12:30:00.123456Z DEBUG Connecting\n"},
      {spdlog::level::info, "2025-01-02T12:30:00.123456Z  INFO Connecting\n"},
      {spdlog::level::warn, "2025-01-02T12:30:00.123456Z  WARN Connecting\n"},
      {spdlog::level::err, "2025-01-02T12:30:00.123456Z ERROR Connecting\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line(false, c.level, "Connecting"), c.text);
}

TEST(LineFormatter, DimsTheTimeAndColoursTheLevel) {
  const struct {
    spdlog::level::level_enum level;
    const char* text;
  } cases[] = {
      {spdlog::level::trace,
       "\x1b[2m2025-01-02T12:30:00.123456Z\x1b[0m \x1b[35mTRACE\x1b[0m Connected to RabbitMQ\n"},
      {spdlog::level::debug,
       "\x1b[2m2025-01-02T12:30:00.123456Z\x1b[0m \x1b[34mDEBUG\x1b[0m Connected to RabbitMQ\n"},
      {spdlog::level::info,
       "\x1b[2m2025-01-02T12:30:00.123456Z\x1b[0m \x1b[32m INFO\x1b[0m Connected to RabbitMQ\n"},
      {spdlog::level::warn,
       "\x1b[2m2025-01-02T12:30:00.123456Z\x1b[0m \x1b[33m WARN\x1b[0m Connected to RabbitMQ\n"},
      {spdlog::level::err,
       "\x1b[2m2025-01-02T12:30:00.123456Z\x1b[0m \x1b[31mERROR\x1b[0m Connected to RabbitMQ\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line(true, c.level, "Connected to RabbitMQ"), c.text);
}

TEST(LineFormatter, EscapesControlCharactersInTheMessage) {
  const struct {
    std::string_view message;
    const char* written;
  } cases[] = {
      {"two\nlines\r", "two\\nlines\\r"},
      {"tab\there", "tab\\there"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},
      {std::string_view("nul\0end", 7), "nul\\u{0}end"},
      {"del\x7f and csi \xc2\x9b", "del\\u{7f} and csi \\u{9b}"},
      {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(false, spdlog::level::info, c.message),
              std::string("2025-01-02T12:30:00.123456Z  INFO ") + c.written + "\n");
  }
}

}  // namespace
}  // namespace platform::log
