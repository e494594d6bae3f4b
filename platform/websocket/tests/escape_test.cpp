/*
 * Checks escape_control against a table of inputs and outputs: C0 controls, DEL and C1 controls
 * become escapes, while printable text, backslashes and valid multi-byte UTF-8 pass unchanged, and
 * ill-formed bytes come out as \x escapes.
 */
#include "platform_websocket/escape.hpp"

#include <gtest/gtest.h>

namespace platform::websocket {
namespace {

TEST(EscapeControlTest, EscapesControlsAndKeepsEverythingElse) {
  // Each row carries its bytes as written. The NUL row gives its length of 9 because a view built
  // from the literal alone would end at the first NUL.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {R"({"type":"Ping"})", R"({"type":"Ping"})"},
      {"line\nnext\r\tend", R"(line\nnext\r\tend)"},
      {"\x1b[31mred\x1b[0m", R"(\u{1b}[31mred\u{1b}[0m)"},
      {std::string_view("nul\0bell\a", 9), R"(nul\u{0}bell\u{7})"},
      {"del\x7f", R"(del\u{7f})"},
      {"csi\xc2\x9b"
       "2J",
       R"(csi\u{9b}2J)"},  // the C1 control U+009B
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"},
      {"back\\slash", "back\\slash"},
      {"bad\xff\xc3", R"(bad\xff\xc3)"},                    // stray byte, cut sequence
      {"\xc0\xaf\xed\xa0\x80", R"(\xc0\xaf\xed\xa0\x80)"},  // overlong form, surrogate
  };
  for (const auto& c : cases) {
    // Streaming c.in names the failing row in the message.
    EXPECT_EQ(escape_control(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace platform::websocket
