/*
 * Implements the header's checks, counts, cuts and display forms on top of sequence_length and
 * decode, so every function splits a text into the same characters. Each walk takes the
 * well-formed sequence at the current byte, or steps one byte when that byte is malformed. A loop
 * therefore always advances and visits each byte once. The display functions append to a caller's
 * string; the wrappers first reserve the input's size.
 */
#include "platform_text/utf8.hpp"

#include <iterator>

#include <fmt/format.h>

namespace platform::text {
namespace {

// The bytes that stand for themselves in every form: printable ASCII.
constexpr bool is_plain(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F;
}

// The escapes of `escaped`, and with `quoting` those of `quoted`.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  // Each pass writes one character's form and drops exactly c.length bytes. A malformed byte has
  // length 1, so a truncated three-byte sequence of two bytes comes out as two \x escapes.
  while (!text.empty()) {
    const Character c = decode(text);
    if (!c.valid) {
      // For an invalid character, decode puts the lone byte's value in code, so this prints that
      // byte, two hex digits, rather than a code point.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<std::uint32_t>(c.code));
    } else if (c.code == U'\n') {
      out += "\\n";
    } else if (c.code == U'\r') {
      out += "\\r";
    } else if (c.code == U'\t') {
      out += "\\t";
    } else if (quoting && c.code == U'\0') {
      out += "\\0";
    } else if (quoting && (c.code == U'"' || c.code == U'\\')) {
      // Reached only when quoting. Without it, quotes and backslashes fall through to the last
      // branch and are copied as they are.
      out += '\\';
      out += static_cast<char>(c.code);
    } else if (is_control(c.code)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
    } else {
      // A valid, non-control character is copied as its original bytes, not re-encoded.
      out.append(text.substr(0, c.length));
    }
    text.remove_prefix(c.length);
  }
}

}  // namespace

bool is_valid(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  // sequence_length never returns a length that reaches past end, so p lands exactly on end after
  // the last character.
  while (p != end) {
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::size_t char_count(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t count = 0;
  for (; p != end; ++count) {
    const std::size_t length = sequence_length(p, end);
    // A malformed byte advances one and counts as one, the same unit in which without_controls
    // replaces it.
    p += length == 0 ? 1 : length;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  // Stops when count runs out or the text ends. Both happen on a character boundary, so the
  // returned prefix never splits a sequence.
  for (; count > 0 && p != end; --count) {
    const std::size_t length = sequence_length(p, end);
    p += length == 0 ? 1 : length;
  }
  return text.substr(0, static_cast<std::size_t>(p - begin));
}

std::size_t char_start(std::string_view text, std::size_t at) noexcept {
  // At or past the end no character can straddle the cut, so at is returned unchanged.
  if (at >= text.size()) return at;
  const char* const end = text.data() + text.size();
  // A character is at most four bytes: its lead is at most three bytes back.
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const std::size_t lead = at - back;
    // Continuation bytes are passed over to find the nearest lead. If that lead's sequence reaches
    // beyond at, at is inside it and the cut moves back to the lead. Example: "a" then a two-byte
    // character, at = 2: the lead at 1 has length 2 > 1, so 1 is returned.
    if ((static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) continue;
    return sequence_length(text.data() + lead, end) > back ? lead : at;
  }
  // Three continuation bytes before at leave any lead too far back to cover at, so at already
  // starts a character.
  return at;
}

void append_without_controls(std::string& out, std::string_view text, Tab tab) {
  const bool keep_tab = tab == Tab::kept;
  auto stays = [&](char c) {
    return is_plain(static_cast<unsigned char>(c)) || (keep_tab && c == '\t');
  };
  while (!text.empty()) {
    // A run that stands as it is goes in whole.
    std::size_t plain = 0;
    // Printable ASCII, and tabs when kept, go in as one run without decoding.
    while (plain < text.size() && stays(text[plain]))
      ++plain;
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    const Character c = decode(text);
    // A C1 control decodes as valid but is still replaced. Each malformed byte gets its own
    // U+FFFD, so a truncated two-byte piece gives two.
    if (c.valid && !is_control(c.code)) {
      out.append(text.substr(0, c.length));
    } else {
      out += REPLACEMENT;
    }
    text.remove_prefix(c.length);
  }
}

std::string without_controls(std::string_view text, Tab tab) {
  std::string out;
  out.reserve(text.size());
  append_without_controls(out, text, tab);
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  // Two more bytes for the quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, true);
  out += '"';
  return out;
}

}  // namespace platform::text
