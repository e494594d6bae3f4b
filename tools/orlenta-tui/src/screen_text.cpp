#include "orlenta_tui/screen_text.hpp"

namespace orlenta::tui {

void append_safe(std::string& out, std::string_view text) {
  platform::text::append_without_controls(out, text);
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
  return platform::text::without_controls(text);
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
