#include "terminal_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlenta::testing {
namespace {

using Lines = std::vector<std::string>;

Lines shown(std::string_view output, std::size_t columns = 10, std::size_t rows = 3) {
  TerminalScreen screen(columns, rows);
  // Byte by byte: a split anywhere, inside a sequence or a character, changes nothing.
  for (const char c : output)
    screen.feed(std::string_view(&c, 1));
  return screen.lines();
}

struct Case {
  const char* name;
  std::string output;
  Lines expected;
};

class TerminalScreenTest : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalScreenTest, ShowsWhatATerminalWould) {
  EXPECT_EQ(shown(GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Output, TerminalScreenTest,
    ::testing::Values(Case{"cr_lf", "ab\r\ncd", {"ab", "cd", ""}},
                      Case{"lf_keeps_the_column", "ab\ncd", {"ab", "  cd", ""}},
                      Case{"up_and_erase", "one\r\ntwo\r\n\x1b[2A\r\x1b[Kx", {"x", "two", ""}},
                      Case{"up_stops_at_the_top", "a\x1b[9Ab", {"ab", "", ""}},
                      Case{"scrolls_at_the_bottom", "a\r\nb\r\nc\r\nd", {"b", "c", "d"}},
                      Case{"colours_take_no_cell", "\x1b[36m┌─\x1b[0m│\rx", {"x─│", "", ""}},
                      Case{"wraps_at_the_right_edge", "0123456789ab", {"0123456789", "ab", ""}},
                      Case{"bell_shows_nothing", "a\ab", {"ab", "", ""}},
                      Case{"erase_to_end_from_the_middle", "abcdef\x1b[3D\x1b[K", {"abc", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlenta::testing
