/*
 * Checks the three formatters against fixed UTC instants, each table row pairing an input with the
 * exact text expected. A leap second is given as the :59 second with nanoseconds at or above
 * NANOS_PER_SECOND, and every formatter is expected to show it as second 60.
 */
#include "platform_time/format.hpp"

#include <gtest/gtest.h>

namespace platform::time {
namespace {

using namespace std::chrono;

// nanos is stored as given, so values of NANOS_PER_SECOND and above place the instant inside a
// leap second after the :59 second.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanos = 0) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, nanos};
}

// The fraction is expected in the shortest of 3, 6 or 9 digits that holds it exactly: 100'000 ns
// gives ".000100", not ".0001". Years outside 0000 to 9999 get a sign, with more digits where
// needed.
TEST(FormatRfc3339Utc, WritesSecondsAlwaysAndAFractionOnlyWhenThere) {
  const struct {
    UtcTime time;
    const char* text;
  } cases[] = {
      {utc(2025, 1, 2, 12, 30, 0), "2025-01-02T12:30:00+00:00"},
      {utc(2025, 1, 2, 12, 30, 0, 250'000'000), "2025-01-02T12:30:00.250+00:00"},
      {utc(2025, 1, 2, 12, 30, 0, 123'456'000), "2025-01-02T12:30:00.123456+00:00"},
      {utc(2025, 1, 2, 12, 30, 0, 100'000), "2025-01-02T12:30:00.000100+00:00"},
      {utc(2025, 1, 2, 12, 30, 0, 123'456'789), "2025-01-02T12:30:00.123456789+00:00"},
      {utc(2025, 1, 2, 12, 30, 0, 1), "2025-01-02T12:30:00.000000001+00:00"},
      {utc(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500+00:00"},
      {utc(2016, 12, 31, 23, 59, 59, NANOS_PER_SECOND), "2016-12-31T23:59:60+00:00"},
      {utc(2016, 12, 31, 23, 59, 59, 1'500'000'000), "2016-12-31T23:59:60.500+00:00"},
      {utc(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00+00:00"},
      {utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59+00:00"},
      {utc(10000, 1, 1, 0, 0, 0), "+10000-01-01T00:00:00+00:00"},
      {utc(-1, 3, 1, 0, 0, 0), "-0001-03-01T00:00:00+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_rfc3339_utc(c.time), c.text);
}

// The offset is added to the UTC instant: 14:30 UTC at -5 * 3600 reads 09:30. The fraction is
// dropped, not rounded, so 999'999'999 ns stays at :05, and a leap second keeps its ":60" after
// the shift.
TEST(FormatLocalHms, ShowsTheWallClockAtTheOffset) {
  const struct {
    LocalTime time;
    const char* text;
  } cases[] = {
      {{utc(2024, 3, 8, 14, 30, 0), -5 * 3600}, "09:30:00"},
      {{utc(2025, 1, 2, 1, 0, 5, 999'999'999), -5 * 3600}, "20:00:05"},
      {{utc(2025, 1, 2, 1, 0, 0), 5 * 3600 + 1800}, "06:30:00"},
      {{utc(2025, 1, 2, 23, 59, 59), 0}, "23:59:59"},
      {{utc(2016, 12, 31, 23, 59, 59, NANOS_PER_SECOND), 3600}, "00:59:60"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_local_hms(c.time), c.text);
}

// The date is taken in UTC with no offset, so the last nanosecond of a year still reads 12/31.
TEST(FormatUtcMonthDay, ShowsTheUtcDate) {
  EXPECT_EQ(format_utc_month_day(utc(2025, 1, 2, 12, 0, 0)), "01/02");
  EXPECT_EQ(format_utc_month_day(utc(2024, 12, 31, 23, 59, 59, 999'999'999)), "12/31");
  EXPECT_EQ(format_utc_month_day(utc(1969, 2, 28, 0, 0, 0)), "02/28");
}

}  // namespace
}  // namespace platform::time
