/*
 * Builds UtcTime from the system clock and measures spans between two instants. Spans are worked
 * out from separate day and time-of-day counts and then corrected for nanoseconds, which reach a
 * second or more during a leap second.
 */
#include "platform_time/instant.hpp"

#include "civil.hpp"

namespace platform::time {

UtcTime UtcTime::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // Flooring keeps nanoseconds in 0 to 999999999 even for instants before the epoch.
  return {seconds, static_cast<std::uint32_t>((time - seconds).count())};
}

UtcTime utc_now() {
  return UtcTime::from_sys(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::int64_t whole_seconds_since(UtcTime time, UtcTime earlier) {
  constexpr std::int64_t NANOS = NANOS_PER_SECOND;
  const std::int64_t a = time.seconds.time_since_epoch().count();
  const std::int64_t b = earlier.seconds.time_since_epoch().count();
  const std::int64_t a_day = civil::floor_div(a, civil::SECONDS_PER_DAY);
  const std::int64_t b_day = civil::floor_div(b, civil::SECONDS_PER_DAY);
  const std::int64_t a_of_day = a - a_day * civil::SECONDS_PER_DAY;
  const std::int64_t b_of_day = b - b_day * civil::SECONDS_PER_DAY;

  // Whole days, then the time of day; a leap second inside the span is one more second.
  std::int64_t seconds = (a_day - b_day) * civil::SECONDS_PER_DAY + (a_of_day - b_of_day);
  // When earlier sits in a leap second and time's time of day is later, earlier's nanoseconds (at
  // least 1e9) borrow a second below; this adds it back. Example: earlier 12:00:60.0, time
  // 12:01:00.0: 1 + 1 = 2, then -1e9 ns floors to -1, giving 1. The else branch is the same case
  // with the instants swapped.
  if (a_of_day > b_of_day && earlier.nanoseconds >= NANOS) {
    ++seconds;
  } else if (a_of_day < b_of_day && time.nanoseconds >= NANOS) {
    --seconds;
  }
  std::int64_t nanos = static_cast<std::int64_t>(time.nanoseconds) - earlier.nanoseconds;
  seconds += civil::floor_div(nanos, NANOS);
  nanos -= civil::floor_div(nanos, NANOS) * NANOS;
  // The floor division left nanos in 0 to 1e9-1; a negative span with a fraction is moved toward
  // zero: -1.5 s is seconds -2 with nanos 0.5e9, giving -1.
  return seconds < 0 && nanos > 0 ? seconds + 1 : seconds;
}

}  // namespace platform::time
