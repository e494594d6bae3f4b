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
