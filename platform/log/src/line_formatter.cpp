#include "platform_log/line_formatter.hpp"

#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "platform_log/capture.hpp"

namespace platform::log {
namespace {

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

std::string_view level_color(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "\x1b[35m";
    case spdlog::level::debug:
      return "\x1b[34m";
    case spdlog::level::info:
      return "\x1b[32m";
    case spdlog::level::warn:
      return "\x1b[33m";
    default:
      return "\x1b[31m";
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
void append_escaped(spdlog::memory_buf_t& dest, std::string_view text) {
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) continue;
    append(dest, text.substr(plain, i - plain));
    if (byte == '\n') {
      append(dest, "\\n");
    } else if (byte == '\r') {
      append(dest, "\\r");
    } else if (byte == '\t') {
      append(dest, "\\t");
    } else if (c1) {
      fmt::format_to(std::back_inserter(dest), "\\u{{{:x}}}",
                     static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      fmt::format_to(std::back_inserter(dest), "\\u{{{:x}}}", byte);
    }
    plain = i + 1;
  }
  append(dest, text.substr(plain));
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  if (color_) append(dest, DIM);
  append_time(dest, msg.time);
  if (color_) append(dest, RESET);
  dest.push_back(' ');
  if (color_) append(dest, level_color(msg.level));
  append(dest, level_field(msg.level));
  if (color_) append(dest, RESET);
  dest.push_back(' ');
  append_escaped(dest, std::string_view(msg.payload.data(), msg.payload.size()));
  dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(color_);
}

}  // namespace platform::log
