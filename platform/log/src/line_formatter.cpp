#include "platform_log/line_formatter.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "platform_ansi/codes.hpp"
#include "platform_log/capture.hpp"
#include "platform_text/utf8.hpp"

namespace platform::log {
namespace {

std::string_view level_color(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return ansi::MAGENTA;
    case spdlog::level::debug:
      return ansi::BLUE;
    case spdlog::level::info:
      return ansi::GREEN;
    case spdlog::level::warn:
      return ansi::YELLOW;
    default:
      return ansi::RED;
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

void append_time(spdlog::memory_buf_t& dest, spdlog::log_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                 clock.seconds().count(), clock.subseconds().count());
}

// C0 controls, DEL and the C1 controls (U+0080-U+009F, two bytes in UTF-8) are escaped.
bool is_control(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F) return true;
  if (byte != 0xC2 || i + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F;
}

// Writes the text from `from` on with its control characters escaped ("\n", "\u{1b}"),
// while the bytes written stay within `limit`. Returns where it stopped: text.size() when
// everything was written, else the start of the first character or escape left out.
std::size_t append_escaped(spdlog::memory_buf_t& dest, std::string_view text, std::size_t from,
                           std::size_t limit) {
  std::size_t written = 0;
  std::size_t i = from;
  while (i < text.size()) {
    // A run of bytes written as they are, looked at no further than the room left.
    const std::size_t room = limit - written;
    const std::size_t horizon = std::min(text.size(), i + room + 1);
    std::size_t end = i;
    while (end < horizon && !is_control(text, end))
      ++end;
    if (end - i > room) {
      const std::size_t stop = std::max(i, platform::text::char_start(text, i + room));
      append(dest, text.substr(i, stop - i));
      return stop;
    }
    if (end > i) {
      append(dest, text.substr(i, end - i));
      written += end - i;
      i = end;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2;
    char escape[8];
    std::string_view written_as;
    if (byte == '\n') {
      written_as = "\\n";
    } else if (byte == '\r') {
      written_as = "\\r";
    } else if (byte == '\t') {
      written_as = "\\t";
    } else {
      const auto code = c1 ? static_cast<unsigned char>(text[i + 1]) : byte;
      const auto result = fmt::format_to_n(escape, sizeof escape, "\\u{{{:x}}}", code);
      written_as = std::string_view(escape, result.size);
    }
    if (written_as.size() > limit - written) return i;
    append(dest, written_as);
    written += written_as.size();
    i += c1 ? 2 : 1;
  }
  return i;
}

// Escapes the message into the room a line has left; one that does not fit is cut at a
// character or escape and ends with the marker.
void append_message(spdlog::memory_buf_t& dest, std::string_view text, std::size_t room) {
  const std::size_t before_marker = room > CUT_MARKER.size() ? room - CUT_MARKER.size() : 0;
  const std::size_t kept = dest.size();
  const std::size_t stop = append_escaped(dest, text, 0, before_marker);
  if (stop == text.size()) return;
  // The rest may still fit where the marker would go.
  const std::size_t cut = dest.size();
  if (append_escaped(dest, text, stop, room - (cut - kept)) == text.size()) return;
  dest.resize(cut);
  append(dest, CUT_MARKER);
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::size_t start = dest.size();
  if (color_) append(dest, ansi::DIM);
  append_time(dest, msg.time);
  if (color_) append(dest, ansi::RESET);
  dest.push_back(' ');
  if (color_) append(dest, level_color(msg.level));
  append(dest, level_field(msg.level));
  if (color_) append(dest, ansi::RESET);
  dest.push_back(' ');
  const std::size_t used = dest.size() - start + 1;  // with the line end
  append_message(dest, std::string_view(msg.payload.data(), msg.payload.size()),
                 MAX_LINE_BYTES > used ? MAX_LINE_BYTES - used : 0);
  dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(color_);
}

}  // namespace platform::log
