/*
 * Formats instants as text: each form first turns the instant, shifted by an offset, into calendar
 * fields and nanoseconds through wall_clock, then prints the fields it needs. A leap second held
 * as the second before plus a whole second of nanoseconds is folded back into the seconds field
 * there, so every form shows it the same way.
 */
#include "platform_time/format.hpp"

#include <fmt/format.h>

#include "civil.hpp"

namespace platform::time {
namespace {

// Wall-clock fields of `seconds` shifted by `offset`, with a leap second shown as :60.
struct Wall {
  civil::DateTime fields;
  std::uint32_t nanoseconds;
};

Wall wall_clock(UtcTime time, std::int32_t offset) {
  Wall wall{civil::civil_from_seconds(time.seconds.time_since_epoch().count() + offset),
            time.nanoseconds};
  // Nanoseconds of a whole second or more mark a leap second. The shown second goes up by one (59
  // becomes 60) and the fraction drops back below a second.
  if (wall.nanoseconds >= NANOS_PER_SECOND) {
    wall.fields.second += 1;
    wall.nanoseconds -= NANOS_PER_SECOND;
  }
  return wall;
}

}  // namespace

std::string format_local_hms(const LocalTime& time) {
  const auto [fields, nanos] = wall_clock(time.instant, time.offset_seconds);
  return fmt::format("{:02}:{:02}:{:02}", fields.hour, fields.minute, fields.second);
}

std::string format_utc_month_day(UtcTime time) {
  const auto [fields, nanos] = wall_clock(time, 0);
  return fmt::format("{:02}/{:02}", fields.date.month, fields.date.day);
}

std::string format_rfc3339_utc(UtcTime time) {
  const auto [fields, nanos] = wall_clock(time, 0);
  const auto& date = fields.date;
  // "{:+05}" prints a sign and at least four digits: -1 gives "-0001", 10000 gives "+10000".
  std::string text = date.year >= 0 && date.year <= 9999 ? fmt::format("{:04}", date.year)
                                                         : fmt::format("{:+05}", date.year);
  fmt::format_to(std::back_inserter(text), "-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day,
                 fields.hour, fields.minute, fields.second);
  if (nanos != 0) {
    // Takes the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns gives ".250", and
    // 1500 ns gives ".000001500".
    if (nanos % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(text), ".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fmt::format_to(std::back_inserter(text), ".{:06}", nanos / 1'000);
    } else {
      fmt::format_to(std::back_inserter(text), ".{:09}", nanos);
    }
  }
  text += "+00:00";
  return text;
}

}  // namespace platform::time
