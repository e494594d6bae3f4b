/*
 * Checks the UTF-8 helpers against tables of cases, under the rule that a character is a
 * well-formed sequence and every other byte stands alone. Decoding is checked together with
 * sequence_length so that the two cannot disagree, and encoding is checked by reading its output
 * back. One table drives the validity check, the count and every display form at once, so each
 * text must be split the same way by all of them. Every failure message carries the case's bytes
 * in hexadecimal, since many cases cannot be printed.
 */
#include "platform_text/utf8.hpp"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

// The bytes of a case in hexadecimal, for the failure message.
std::string bytes(std::string_view text) {
  // Two digits and a space per byte, so the byte 0x1B prints as "1b ".
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0xF];
    out += ' ';
  }
  return out;
}

// Each case gives the first character's code, length and validity. For a malformed lead the code
// is that byte and the length is 1, whatever follows it.
TEST(Decode, TakesWellFormedSequencesAndSingleMalformedBytes) {
  const struct {
    std::string_view text;
    char32_t code;
    std::uint8_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbf", 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xc3\xa9z", 0xE9, 2, true},  // only the first character
      // Lone continuation bytes.
      {"\x80", 0x80, 1, false},
      {"\xbf\xbf", 0xBF, 1, false},
      // Truncated sequences: at the end, or followed by a byte that does not continue them.
      {"\xc3", 0xC3, 1, false},
      {"\xc3(", 0xC3, 1, false},
      {"\xe2\x82", 0xE2, 1, false},
      {"\xe2\x82(", 0xE2, 1, false},
      {"\xf0\x9f\x98", 0xF0, 1, false},
      {"\xf0\x9f\x98\xc3\xa9", 0xF0, 1, false},
      // Overlong forms.
      {"\xc0\x80", 0xC0, 1, false},
      {"\xc1\xbf", 0xC1, 1, false},
      {"\xe0\x80\x80", 0xE0, 1, false},
      {"\xe0\x9f\xbf", 0xE0, 1, false},
      {"\xf0\x80\x80\x80", 0xF0, 1, false},
      {"\xf0\x8f\xbf\xbf", 0xF0, 1, false},
      // Surrogates.
      {"\xed\xa0\x80", 0xED, 1, false},
      {"\xed\xbf\xbf", 0xED, 1, false},
      // Beyond U+10FFFF, and lead bytes that no sequence has.
      {"\xf4\x90\x80\x80", 0xF4, 1, false},
      {"\xf5\x80\x80\x80", 0xF5, 1, false},
      {"\xf8\x88\x80\x80\x80", 0xF8, 1, false},
      {"\xfe", 0xFE, 1, false},
      {"\xff", 0xFF, 1, false},
  };
  for (const auto& c : cases) {
    const Character got = decode(c.text);
    EXPECT_EQ(got.code, c.code) << bytes(c.text);
    EXPECT_EQ(got.length, c.length) << bytes(c.text);
    EXPECT_EQ(got.valid, c.valid) << bytes(c.text);
    const char* begin = c.text.data();
    // sequence_length must match decode: the valid length for a well-formed sequence, and 0 for
    // every malformed one.
    EXPECT_EQ(sequence_length(begin, begin + c.text.size()), c.valid ? c.length : 0u)
        << bytes(c.text);
  }
}

// A sequence is bounded by the end pointer given, not by what lies beyond it. The same three bytes
// give 3 with the full end, and 0 with one or two of them.
TEST(Decode, SequenceEndsWhereTheTextEnds) {
  const std::string_view euro = "\xe2\x82\xac";
  EXPECT_EQ(sequence_length(euro.data(), euro.data() + 3), 3u);
  EXPECT_EQ(sequence_length(euro.data(), euro.data() + 2), 0u);
  EXPECT_EQ(sequence_length(euro.data(), euro.data() + 1), 0u);
  EXPECT_FALSE(decode(euro.substr(0, 2)).valid);
}

TEST(Encode, GivesTheBytesTheDecoderReadsBack) {
  // Covers the first and last value of each encoded length, one byte to four, so every branch of
  // encode is read back through decode.
  for (const char32_t code :
       {U'\0', U'A', U'\x7f', U'\x80', U'\u00e9', U'\u07ff', U'\u0800', U'\u20ac', U'\ud7ff',
        U'\ue000', U'\uffff', U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    const Encoded encoded = encode(code);
    const Character back = decode(encoded.view());
    EXPECT_TRUE(back.valid) << static_cast<std::uint32_t>(code);
    EXPECT_EQ(back.code, code);
    EXPECT_EQ(back.length, encoded.length);
  }
  EXPECT_EQ(encode(U'\u20ac').view(), "\xe2\x82\xac");
  // Not scalar values: encoded by size, and malformed when read.
  EXPECT_EQ(encode(0xD800).view(), "\xed\xa0\x80");
  EXPECT_EQ(encode(0x110000).view(), "\xf4\x90\x80\x80");
  // is_valid must reject what encode made of these values, so the encoder and the checker keep one
  // rule.
  EXPECT_FALSE(is_valid(encode(0xD800).view()));
  EXPECT_FALSE(is_valid(encode(0x110000).view()));
}

// Runs each text through the check, the count and all four display forms. The cases cover ASCII,
// multi-byte letters, a no-break space (kept, as it is no control), quotes and backslashes
// (escaped only when quoted), named and numbered controls, and malformed bytes.
TEST(Texts, CheckCountAndShowUnderTheOneRule) {
  const struct {
    std::string_view text;
    bool valid;
    std::size_t chars;
    std::string_view without_controls;
    std::string_view without_controls_but_tab;
    std::string_view escaped;
    std::string_view quoted;
  } cases[] = {
      {"", true, 0, "", "", "", R"("")"},
      {"AAPL", true, 4, "AAPL", "AAPL", "AAPL", R"("AAPL")"},
      {"Żółć ─ 😀", true, 8, "Żółć ─ 😀", "Żółć ─ 😀", "Żółć ─ 😀", "\"Żółć ─ 😀\""},
      {"nbsp\xc2\xa0", true, 5, "nbsp\xc2\xa0", "nbsp\xc2\xa0", "nbsp\xc2\xa0", "\"nbsp\xc2\xa0\""},
      {"a\"b\\c", true, 5, "a\"b\\c", "a\"b\\c", "a\"b\\c", R"("a\"b\\c")"},
      {"l\nr\rt\t", true, 6, "l\xEF\xBF\xBDr\xEF\xBF\xBDt\xEF\xBF\xBD",
       "l\xEF\xBF\xBDr\xEF\xBF\xBDt\t", R"(l\nr\rt\t)", R"("l\nr\rt\t")"},
      {std::string_view("nul\0", 4), true, 4, "nul\xEF\xBF\xBD", "nul\xEF\xBF\xBD", R"(nul\u{0})",
       R"("nul\0")"},
      {"\x1b[2J\x07\x7f", true, 6, "\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD", R"(\u{1b}[2J\u{7}\u{7f})",
       R"("\u{1b}[2J\u{7}\u{7f}")"},
      {"csi\xc2\x9b", true, 4, "csi\xEF\xBF\xBD", "csi\xEF\xBF\xBD", R"(csi\u{9b})",
       R"("csi\u{9b}")"},
      // Malformed: every byte not in a well-formed sequence is one character on its own.
      {"a\x80z", false, 3, "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz", R"(a\x80z)", R"("a\x80z")"},
      {"cut\xe2\x82", false, 5, "cut\xEF\xBF\xBD\xEF\xBF\xBD", "cut\xEF\xBF\xBD\xEF\xBF\xBD",
       R"(cut\xe2\x82)", R"("cut\xe2\x82")"},
      {"\xc0\x80", false, 2, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", R"(\xc0\x80)",
       R"("\xc0\x80")"},
      {"\xed\xa0\x80", false, 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", R"(\xed\xa0\x80)", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", false, 4, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", R"(\xf4\x90\x80\x80)",
       R"("\xf4\x90\x80\x80")"},
      {"\xc3\"\xff", false, 3, "\xEF\xBF\xBD\"\xEF\xBF\xBD", "\xEF\xBF\xBD\"\xEF\xBF\xBD",
       R"(\xc3"\xff)", R"("\xc3\"\xff")"},
  };
  for (const auto& c : cases) {
    const std::string name = bytes(c.text);
    EXPECT_EQ(is_valid(c.text), c.valid) << name;
    EXPECT_EQ(char_count(c.text), c.chars) << name;
    EXPECT_EQ(without_controls(c.text), c.without_controls) << name;
    // With Tab::kept only the tab survives; newline and carriage return are still replaced.
    EXPECT_EQ(without_controls(c.text, Tab::kept), c.without_controls_but_tab) << name;
    // Replacement is one for one, so the character count survives without_controls, malformed
    // bytes included.
    EXPECT_EQ(char_count(without_controls(c.text)), c.chars) << name;
    EXPECT_EQ(escaped(c.text), c.escaped) << name;
    // quoted differs from escaped only in the quotes around the text, the escaped quote and
    // backslash, and NUL written \0.
    EXPECT_EQ(quoted(c.text), c.quoted) << name;
  }
}

TEST(Texts, AppendWithoutControlsKeepsWhatIsThere) {
  std::string out = "x";
  // The existing content of out stays in front of the appended text.
  append_without_controls(out, "a\x1b");
  EXPECT_EQ(out, "xa\xEF\xBF\xBD");
}

// Cuts fall after whole characters: a count past the end gives the whole text, and each malformed
// byte uses up one of the count.
TEST(Texts, FirstCharactersCutBetweenCharacters) {
  const struct {
    std::string_view text;
    std::size_t count;
    std::string_view first;
  } cases[] = {
      {"", 3, ""},
      {"ab", 5, "ab"},
      {"abc", 0, ""},
      {"ąbć", 2, "ąb"},
      {"😀😀", 1, "😀"},
      {"a\xff\x80"
       "b",
       3, "a\xff\x80"},
      {"\xe2\x82\xe2\x82\xac", 2, "\xe2\x82"},
      {"\xe2\x82\xe2\x82\xac", 3, "\xe2\x82\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    // The byte dump and the count together identify a failing case.
    EXPECT_EQ(first_chars(c.text, c.count), c.first) << bytes(c.text) << " " << c.count;
  }
}

// The result is never after at, and never inside a well-formed sequence.
TEST(Texts, CharacterStartNeverSplitsACharacter) {
  const struct {
    std::string_view text;
    std::size_t at;
    std::size_t start;
  } cases[] = {
      {"abc", 1, 1},
      {"abc", 3, 3},
      {"a\xc4\x85", 2, 1},          // inside a two-byte character
      {"a\xf0\x9f\x98\x80", 4, 1},  // last byte of a four-byte one
      {"a\xf0\x9f\x98\x80", 5, 5},  // just past it
      {"a\x80\x80\x80\x80", 3, 3},  // lone continuation bytes are characters of their own
      {"\xe2\x82"
       "A",
       1, 1},              // a truncated sequence is malformed bytes
      {"\xc0\xaf", 1, 1},  // an overlong form too
  };
  for (const auto& c : cases) {
    // Each case passes only if the cut lands where the table says.
    EXPECT_EQ(char_start(c.text, c.at), c.start) << bytes(c.text) << " " << c.at;
  }
}

}  // namespace
}  // namespace platform::text
