// Proleptic Gregorian calendar arithmetic on 64-bit day and second counts.
#pragma once

#include <cstdint>

namespace platform::time::civil {

inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// The years an instant may fall in.
inline constexpr std::int64_t MIN_YEAR = -262'143;
inline constexpr std::int64_t MAX_YEAR = 262'142;

struct Date {
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

struct DateTime {
  Date date;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// C++ division truncates toward zero; this rounds down instead. floor_div(-1, 86400) is -1, not 0,
// so an instant just before the epoch lands on the day before it.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr bool is_leap_year(std::int64_t year) {
  // Works for negative years too, since a zero remainder does not depend on sign: 1900 is not
  // leap, 2000 and -400 are.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, as it indexes the table.
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Days since 1970-01-01 (H. Hinnant's days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so the leap day is the last day of a year; era is the 400-year
  // cycle of 146097 days. Trace for 1970-01-01: y 1969, era 4, yoe 369, mp 10, doy 306, doe
  // 135080; 584388 + 135080 - 719468 = 0.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

constexpr Date civil_from_days(std::int64_t days) {
  // Inverse of days_from_civil: shift to the March-based count, split it into eras, then recover
  // year, month and day.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr DateTime civil_from_seconds(std::int64_t seconds) {
  // Floor division keeps the time of day in 0 to 86399: -1 gives day -1 and 86399, that is
  // 23:59:59.
  const std::int64_t days = floor_div(seconds, SECONDS_PER_DAY);
  const std::int64_t of_day = seconds - days * SECONDS_PER_DAY;
  return {civil_from_days(days), static_cast<unsigned>(of_day / 3600),
          static_cast<unsigned>(of_day / 60 % 60), static_cast<unsigned>(of_day % 60)};
}

// The first second of MIN_YEAR and the last second of MAX_YEAR, the range checked when parsing.
inline constexpr std::int64_t MIN_SECONDS = days_from_civil(MIN_YEAR, 1, 1) * SECONDS_PER_DAY;
inline constexpr std::int64_t MAX_SECONDS =
    days_from_civil(MAX_YEAR, 12, 31) * SECONDS_PER_DAY + SECONDS_PER_DAY - 1;

}  // namespace platform::time::civil
