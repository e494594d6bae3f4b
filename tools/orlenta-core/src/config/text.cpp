/*
 * UTF-8 helpers for configuration messages. `is_valid_utf8` checks raw bytes strictly; the other
 * functions assume valid input and step over characters by telling lead bytes from continuation
 * bytes. `quoted` and `without_controls` decode one character at a time and copy its original
 * bytes, unless it is a control character to escape or replace.
 */
#include "text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace orlenta::core::text {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes the character at `i` of valid UTF-8 and moves `i` past it.
char32_t decode(std::string_view utf8, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(utf8[i++]);
  if (lead < 0x80) return lead;
  // For example, "é" is C3 A9: C3 & 0x1F gives 3, and (3 << 6) | 0x29 gives 0xE9. The loop stops
  // at the end of the text if the sequence is cut short.
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t code = lead & (0x3F >> extra);
  for (int k = 0; k < extra && i < utf8.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(utf8[i++]) & 0x3F);
  }
  return code;
}

bool is_control(char32_t code) {
  // C0 controls, DEL and the C1 range.
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int extra;
    char32_t min;
    // Leads C0 and C1 are excluded because they could only encode ASCII overlong, and F5 and above
    // would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // The lead needs `extra` bytes after it, so the remaining length must exceed `extra`.
    if (bytes.size() - i <= static_cast<std::size_t>(extra)) return false;
    char32_t code = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      if (!is_continuation(byte)) return false;
      code = (code << 6) | (byte & 0x3F);
    }
    // `min` refuses overlong forms: for example, E0 80 80 decodes to 0, which is below 0x800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Counts one per non-continuation byte, so the input must be valid UTF-8.
std::size_t count_chars(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8)
    count += !is_continuation(static_cast<unsigned char>(c));
  return count;
}

// For example, "aé" with chars = 2 gives 3, and any count past the end gives the size.
std::size_t advance_chars(std::string_view utf8, std::size_t chars) {
  std::size_t i = 0;
  for (; i < utf8.size() && chars > 0; --chars) {
    ++i;
    while (i < utf8.size() && is_continuation(static_cast<unsigned char>(utf8[i])))
      ++i;
  }
  return i;
}

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t code = decode(utf8, i);
    switch (code) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_control(code)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
        } else {
          out.append(utf8.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string without_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t code = decode(utf8, i);
    // Newlines are replaced too; only tab is kept.
    if (code != U'\t' && is_control(code)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(utf8.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace orlenta::core::text
