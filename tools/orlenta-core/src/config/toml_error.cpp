/*
 * Turns a parse Fault into a multi-line report for the text it came from. It finds the fault's
 * line, measures it in characters rather than bytes, and sets a caret row under the offending
 * span. The caret row starts at the fault's column, so it lines up with the source line drawn
 * under a gutter as wide as the line number.
 */
#include "toml_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform_text/utf8.hpp"

namespace orlenta::core::toml {
namespace {

std::string_view source_line(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t l = 1; l < line; ++l) {
    const std::size_t next = text.find('\n', start);
    // The text has fewer lines than asked for, so the source line is shown empty.
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  // On the last line find gives npos, and substr clamps the length to the rest of the text.
  std::string_view content = text.substr(start, text.find('\n', start) - start);
  if (content.ends_with('\r')) content.remove_suffix(1);
  return content;
}

// Tabs stay: the line is shown as it stands in the file.
std::string without_controls(std::string_view line) {
  return platform::text::without_controls(line, platform::text::Tab::kept);
}

}  // namespace

std::string describe(std::string_view text, const Fault& fault) {
  const Position begin{std::max<std::uint32_t>(fault.region.begin.line, 1),
                       std::max<std::uint32_t>(fault.region.begin.column, 1)};
  const Position end = fault.region.end;
  const std::string_view content = source_line(text, begin.line);
  const std::size_t line_chars = platform::text::char_count(content);
  // A begin column past the line's end is clamped, leaving zero characters after it; the final max
  // still gives one caret.
  const std::size_t before = std::min<std::size_t>(begin.column - 1, line_chars);
  std::size_t carets = line_chars - before;  // the rest of the line
  // Same-line end: up to 16 carets, capped at end minus begin (begin col 5, end col 9 on a 20-char
  // line gives 4). End on a later line: the rest of the line. End at or before begin: one caret.
  if (end.line == begin.line && end.column > begin.column) {
    carets = std::min<std::size_t>(carets, end.column - begin.column);
  } else if (end.line <= begin.line) {
    carets = 1;
  }
  carets = std::max<std::size_t>(carets, 1);

  const std::string gutter(fmt::formatted_size("{}", begin.line) + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}",
                     begin.line, begin.column, gutter, begin.line, without_controls(content),
                     gutter, std::string(begin.column, ' '), std::string(carets, '^'),
                     without_controls(fault.message));
}

}  // namespace orlenta::core::toml
