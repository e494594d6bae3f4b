#include "orlenta_tui/screen_text.hpp"

#include <cstdint>

namespace orlenta::tui {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

struct Decoded {
  std::size_t length;  // bytes taken from the text, at least 1
  bool valid;          // a well-formed UTF-8 sequence
  std::uint32_t value;
};

Decoded decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  std::uint32_t min_value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    min_value = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    min_value = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    min_value = 0x10000;
  } else {
    return {1, false, 0};
  }
  if (text.size() < length) return {1, false, 0};
  std::uint32_t value = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return {1, false, 0};
    value = (value << 6) | (byte & 0x3Fu);
  }
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {1, false, 0};
  }
  return {length, true, value};
}

bool is_control(std::uint32_t value) {
  return value < 0x20 || (value >= 0x7F && value < 0xA0);
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode(text).length);
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t seen = 0; seen < count && offset < text.size(); ++seen) {
    offset += decode(text.substr(offset)).length;
  }
  return text.substr(0, offset);
}

void append_safe(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const Decoded c = decode(text);
    if (!c.valid || is_control(c.value)) {
      out += REPLACEMENT;
    } else {
      out.append(text.substr(0, c.length));
    }
    text.remove_prefix(c.length);
  }
}

void append_padded_right(std::string& out, std::string_view text, std::size_t width) {
  append_safe(out, text);
  const std::size_t chars = char_count(text);
  if (chars < width) out.append(width - chars, ' ');
}

void append_padded_left(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t chars = char_count(text);
  if (chars < width) out.append(width - chars, ' ');
  append_safe(out, text);
}

std::string cut_with_ellipsis(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  std::string cut(first_chars(text, limit - 3));
  cut += "...";
  return cut;
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_safe(out, text);
  return out;
}

std::string terminal_safe_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    append_safe(out, text.substr(0, end));
    out += '\n';
    text.remove_prefix(end + 1);
  }
  append_safe(out, text);
  return out;
}

}  // namespace orlenta::tui
