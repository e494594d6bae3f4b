#include "orlenta_tui/screen_text.hpp"

#include <gtest/gtest.h>

namespace orlenta::tui {
namespace {

TEST(ScreenText, CountsUnicodeScalarValuesNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("AAPL"), 4u);
  EXPECT_EQ(char_count("Żółć"), 4u);
  EXPECT_EQ(char_count("─"), 1u);
  EXPECT_EQ(char_count("😀x"), 2u);
  EXPECT_EQ(char_count("a\xFF\x80"
                       "b"),
            4u);
}

TEST(ScreenText, PadsByCharactersAndNeverCuts) {
  struct Case {
    std::string_view text;
    std::size_t width;
    std::string right;
    std::string left;
  };
  const Case cases[] = {
      {"AB", 6, "AB    ", "    AB"},
      {"ÄÖ", 4, "ÄÖ  ", "  ÄÖ"},
      {"TOOLONGSYM", 6, "TOOLONGSYM", "TOOLONGSYM"},
      {"", 3, "   ", "   "},
  };
  for (const auto& c : cases) {
    std::string right;
    append_padded_right(right, c.text, c.width);
    EXPECT_EQ(right, c.right) << c.text;
    std::string left;
    append_padded_left(left, c.text, c.width);
    EXPECT_EQ(left, c.left) << c.text;
  }
}

TEST(ScreenText, CutsWithEllipsisByCharacters) {
  EXPECT_EQ(cut_with_ellipsis("short", 10), "short");
  EXPECT_EQ(cut_with_ellipsis("exactly10!", 10), "exactly10!");
  EXPECT_EQ(cut_with_ellipsis("eleven char", 10), "eleven ...");
  EXPECT_EQ(cut_with_ellipsis("ąąąąąąąąąąą", 10), "ąąąąąąą...");
  EXPECT_EQ(first_chars("ąbć", 2), "ąb");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(ScreenText, ReplacesControlCharactersOneForOne) {
  struct Case {
    std::string_view text;
    std::string_view safe;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\x1b[2Jb", "a\xEF\xBF\xBD[2Jb"},
      {"tab\there", "tab\xEF\xBF\xBDhere"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"del\x7f", "del\xEF\xBF\xBD"},
      {"csi\xC2\x9B"
       "31m",
       "csi\xEF\xBF\xBD"
       "31m"},
      {"nbsp\xC2\xA0ok", "nbsp\xC2\xA0ok"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
      {"cut\xE2\x94", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Żółć ─", "Żółć ─"},
  };
  for (const auto& c : cases) {
    const std::string safe = terminal_safe(c.text);
    EXPECT_EQ(safe, c.safe);
  }
  EXPECT_EQ(char_count(terminal_safe("a\x1b"
                                     "b")),
            3u);
}

TEST(ScreenText, KeepsLineEndsOfTextsOfSeveralLines) {
  EXPECT_EQ(terminal_safe_lines("Error: a\x1b]2;x\x07\n\nCaused by:\r\n    b\tc\n"),
            "Error: a\xEF\xBF\xBD]2;x\xEF\xBF\xBD\n\nCaused by:\xEF\xBF\xBD\n    "
            "b\xEF\xBF\xBD"
            "c\n");
  EXPECT_EQ(terminal_safe_lines("no line end"), "no line end");
}

}  // namespace
}  // namespace orlenta::tui
