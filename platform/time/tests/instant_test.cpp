/*
 * Checks UtcTime: how from_sys splits a system_clock time point, how instants compare, that
 * utc_now agrees with the system clock, and how whole_seconds_since counts a span. A leap second
 * is the :59 second with nanoseconds at or above NANOS_PER_SECOND, and it must sort between the
 * last ordinary nanosecond and the next minute.
 */
#include "platform_time/instant.hpp"

#include <gtest/gtest.h>

namespace platform::time {
namespace {

using namespace std::chrono;

UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanos = 0) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, nanos};
}

// Whole seconds are floored so that nanoseconds stays non-negative: 500 ms before the epoch
// becomes second -1 plus 500'000'000 ns.
TEST(UtcTime, FromSysSplitsWholeSecondsDownward) {
  const auto before_epoch = UtcTime::from_sys(sys_days{1970y / 1 / 1} - 500ms);
  EXPECT_EQ(before_epoch.seconds.time_since_epoch(), -1s);
  EXPECT_EQ(before_epoch.nanoseconds, 500'000'000u);
  EXPECT_EQ(UtcTime::from_sys(sys_days{2025y / 1 / 2} + 12h + 5ns), utc(2025, 1, 2, 12, 0, 0, 5));
}

TEST(UtcTime, OrdersByInstantWithLeapSecondsInPlace) {
  const UtcTime last_normal = utc(2016, 12, 31, 23, 59, 59, 999'999'999);
  const UtcTime in_leap = utc(2016, 12, 31, 23, 59, 59, NANOS_PER_SECOND);
  EXPECT_LT(last_normal, in_leap);
  EXPECT_LT(in_leap, utc(2017, 1, 1, 0, 0, 0));
}

// The two system_clock readings bracket utc_now; they are cast to nanoseconds so that from_sys
// takes them at the precision UtcTime keeps.
TEST(UtcTime, NowIsNearTheSystemClock) {
  const auto before = time_point_cast<nanoseconds>(system_clock::now());
  const UtcTime now = utc_now();
  const auto after = time_point_cast<nanoseconds>(system_clock::now());
  EXPECT_LE(UtcTime::from_sys(before), now);
  EXPECT_LE(now, UtcTime::from_sys(after));
}

// One row: whole_seconds_since(time, earlier) is expected to give seconds.
struct Span {
  UtcTime time;
  UtcTime earlier;
  std::int64_t seconds;
};

TEST(WholeSecondsSince, TruncatesTowardZero) {
  const Span spans[] = {
      {utc(2025, 1, 2, 12, 0, 10), utc(2025, 1, 2, 12, 0, 0), 10},
      {utc(2025, 1, 2, 12, 0, 0, 900'000'000), utc(2025, 1, 2, 12, 0, 0), 0},
      {utc(2025, 1, 2, 12, 0, 0), utc(2025, 1, 2, 12, 0, 10, 500'000'000), -10},
      {utc(2025, 1, 2, 12, 0, 0), utc(2025, 1, 2, 12, 0, 0, 500'000'000), 0},
      {utc(2025, 1, 3, 0, 0, 1), utc(2025, 1, 2, 23, 59, 59, 1), 1},
      {utc(2025, 3, 1, 0, 0, 0), utc(2024, 3, 1, 0, 0, 0), 365 * 86'400},
      // A leap second counts once the span passes it.
      {utc(2015, 6, 30, 23, 59, 59, 1'500'000'000), utc(2015, 6, 30, 23, 0, 0), 3600},
      {utc(2015, 7, 1, 1, 0, 0), utc(2015, 6, 30, 23, 59, 59, 1'500'000'000), 3599},
  };
  for (const auto& span : spans) {
    // The streamed seconds fields name the failing row, since the rows have no labels.
    EXPECT_EQ(whole_seconds_since(span.time, span.earlier), span.seconds)
        << span.time.seconds.time_since_epoch().count() << " - "
        << span.earlier.seconds.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace platform::time
