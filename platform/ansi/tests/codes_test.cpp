#include "platform_ansi/codes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace platform::ansi {
namespace {

static_assert(cursor_up(10).view() == "\x1b[10A", "usable in constant expressions");

constexpr Sequence LINE_START{"\r", ERASE_LINE};
static_assert(LINE_START.view() == "\r\x1b[K", "parts joined in order");

// The one place that pins each name to the bytes a terminal reads; the table and the log take
// their sequences from these names, so their own tests cannot see a wrong code.
TEST(Codes, EachNameIsItsSequence) {
  struct Case {
    std::string_view name;
    std::string_view code;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"CSI", CSI, "\x1b["},
      {"RESET", RESET, "\x1b[0m"},
      {"BOLD", BOLD, "\x1b[1m"},
      {"DIM", DIM, "\x1b[2m"},
      {"RED", RED, "\x1b[31m"},
      {"GREEN", GREEN, "\x1b[32m"},
      {"YELLOW", YELLOW, "\x1b[33m"},
      {"BLUE", BLUE, "\x1b[34m"},
      {"MAGENTA", MAGENTA, "\x1b[35m"},
      {"CYAN", CYAN, "\x1b[36m"},
      {"BRIGHT_RED", BRIGHT_RED, "\x1b[91m"},
      {"BRIGHT_GREEN", BRIGHT_GREEN, "\x1b[92m"},
      {"BRIGHT_YELLOW", BRIGHT_YELLOW, "\x1b[93m"},
      {"BRIGHT_BLUE", BRIGHT_BLUE, "\x1b[94m"},
      {"BRIGHT_MAGENTA", BRIGHT_MAGENTA, "\x1b[95m"},
      {"ERASE_LINE", ERASE_LINE, "\x1b[K"},
      {"BELL", BELL, "\a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.code, c.bytes) << c.name;
}

TEST(CursorUp, WritesTheCountInDecimal) {
  struct Case {
    std::uint64_t lines;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0, "\x1b[0A"},
      {1, "\x1b[1A"},
      {7, "\x1b[7A"},
      {10, "\x1b[10A"},
      {1'000'004, "\x1b[1000004A"},
      {std::numeric_limits<std::uint64_t>::max(), "\x1b[18446744073709551615A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cursor_up(c.lines).view(), c.bytes) << c.lines;
}

}  // namespace
}  // namespace platform::ansi
