// UTF-8 under one rule for the whole tree: decoding, checking, counting and cutting by
// characters, and the forms in which outside texts are shown (controls replaced, escaped,
// quoted for error texts).
//
// The rule: a character is a well-formed sequence (shortest form, no surrogate, nothing above
// U+10FFFF); every other byte stands alone as one malformed character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// U+FFFD, which stands in for a character that may not be shown.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at p (p < end), or 0 when the byte there is malformed.
// Always inlined, as the JSON reader's own copy was: its string loop calls it for every
// non-ASCII character.
[[gnu::always_inline]] constexpr std::size_t sequence_length(const char* p,
                                                             const char* end) noexcept {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  auto cont = [&](std::size_t i) { return p + i < end && (at(i) & 0xC0) == 0x80; };
  const unsigned char b = at(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (p + 1 >= end) return 0;
    const unsigned char b1 = at(1);
    if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b == 0xED && b1 > 0x9F) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (p + 1 >= end) return 0;
    const unsigned char b1 = at(1);
    if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The first character of a text.
struct Character {
  char32_t code = 0;        // the code point; for a malformed byte, the byte's value
  std::uint8_t length = 1;  // bytes it takes, 1 to 4
  bool valid = true;
};

// The first character of `text`, which is not empty.
constexpr Character decode(std::string_view text) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  const std::size_t length = sequence_length(text.data(), text.data() + text.size());
  if (length == 0) return {lead, 1, false};
  char32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i)
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
  return {code, static_cast<std::uint8_t>(length), true};
}

// C0 controls, DEL and the C1 controls.
constexpr bool is_control(char32_t code) noexcept {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The UTF-8 bytes of a code point: one to four bytes by its size alone, so a surrogate or a
// value above U+10FFFF comes out malformed, as the decoder then reads it.
struct Encoded {
  char bytes[4] = {};
  std::uint8_t length = 0;

  constexpr std::string_view view() const noexcept { return {bytes, length}; }
};
constexpr Encoded encode(char32_t code) noexcept {
  const auto v = static_cast<std::uint32_t>(code);
  Encoded out;
  auto put = [&](std::uint32_t byte) { out.bytes[out.length++] = static_cast<char>(byte); };
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
  return out;
}

// No malformed byte.
bool is_valid(std::string_view text) noexcept;

// Characters in `text`; a malformed byte counts as one, as it is shown as one.
std::size_t char_count(std::string_view text) noexcept;

// The first `count` characters of `text` (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count) noexcept;

// Where to cut `text` at or before byte `at` without splitting a character: `at` itself, or
// the start of the character that `at` falls inside.
std::size_t char_start(std::string_view text, std::size_t at) noexcept;

// Whether a tab is a control to replace or kept as it is.
enum class Tab : std::uint8_t { replaced, kept };

// Appends `text` with every control character and malformed byte replaced by U+FFFD, one for
// one, so that it cannot drive a terminal and its width in characters is unchanged.
void append_without_controls(std::string& out, std::string_view text, Tab tab = Tab::replaced);
std::string without_controls(std::string_view text, Tab tab = Tab::replaced);

// `text` with its controls escaped: "\n", "\r" and "\t" by name, every other control as
// "\u{1b}" (hexadecimal code point), malformed bytes as "\xff". Quotes and backslashes are
// kept: the form of outside texts in log lines.
std::string escaped(std::string_view text);

// `text` in double quotes as error texts show a received string: escaped as above, with
// quotes and backslashes escaped too and NUL written "\0".
std::string quoted(std::string_view text);

}  // namespace platform::text
