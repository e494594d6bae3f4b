// Instants as the records hold them: in UTC, or in UTC with the local zone's offset.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace platform::time {

inline constexpr std::uint32_t NANOS_PER_SECOND = 1'000'000'000;

// An instant in UTC with nanosecond precision over the years -262143 to 262142.
// Inside a leap second (written hh:mm:60) `seconds` is the second before it and
// `nanoseconds` runs on from NANOS_PER_SECOND, so the instant keeps its ":60".
struct UtcTime {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanoseconds = 0;

  static UtcTime from_sys(std::chrono::sys_time<std::chrono::nanoseconds> time);

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// An instant together with the local zone's offset (local minus UTC) at that instant.
struct LocalTime {
  UtcTime instant;
  std::int32_t offset_seconds = 0;

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The system clock's current instant.
UtcTime utc_now();

// `time` minus `earlier` in whole seconds, truncated toward zero. A leap second counts
// as one more second when the span crosses it.
std::int64_t whole_seconds_since(UtcTime time, UtcTime earlier);

}  // namespace platform::time
