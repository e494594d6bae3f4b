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

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += unit;
  return text;
}

// Messages of one repeated character or escape, around the bound: a line that fits stays as
// it is; a longer one keeps as many whole units as fit before the marker.
TEST(LineFormatter, CutsALineOverTheBoundBetweenCharactersAndEscapes) {
  const struct {
    std::string_view unit;
    std::string_view written;
  } units[] = {
      {"a", "a"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\x1b", "\\u{1b}"},
      {"\n", "\\n"},
      {"\xc2\x9b", "\\u{9b}"},
  };
  for (const bool color : {false, true}) {
    const std::string empty = line(color, spdlog::level::warn, "");
    const std::string_view prefix(empty.data(), empty.size() - 1);
    for (const auto& u : units) {
      const std::size_t room = MAX_LINE_BYTES - prefix.size() - 1;
      const std::size_t fitting = room / u.written.size();
      const std::size_t kept = (room - CUT_MARKER.size()) / u.written.size();
      for (const std::size_t times : {fitting - 1, fitting, fitting + 1, fitting * 100}) {
        const std::string written = line(color, spdlog::level::warn, repeated(u.unit, times));
        const std::string where = "unit of " + std::to_string(u.unit.size()) + " bytes, " +
                                  std::to_string(times) + " times, colour " + std::to_string(color);
        if (times <= fitting) {
          EXPECT_EQ(written, std::string(prefix) + repeated(u.written, times) + "\n") << where;
        } else {
          EXPECT_EQ(written, std::string(prefix) + repeated(u.written, kept) +
                                 std::string(CUT_MARKER) + "\n")
              << where;
          EXPECT_LE(written.size(), MAX_LINE_BYTES) << where;
        }
      }
    }
  }
}

TEST(LineFormatter, KeepsALineOfExactlyTheBoundWhole) {
  const std::string empty = line(false, spdlog::level::info, "");
  const std::string message(MAX_LINE_BYTES - empty.size(), 'x');
  const std::string written = line(false, spdlog::level::info, message);
  EXPECT_EQ(written.size(), MAX_LINE_BYTES);
  EXPECT_EQ(written, empty.substr(0, empty.size() - 1) + message + "\n");
}

}  // namespace
}  // namespace platform::log
