/*
 * Checks parse_rfc3339 against a table of accepted texts, each with the UTC instant it must yield,
 * and a table of refused texts, each with the exact error message expected. The accepted forms go
 * past strict RFC 3339: a blank or lowercase separator, "UTC" in any case, offsets without a colon
 * or with blanks inside, a U+2212 minus, Unicode blanks, short fields and signed or long years. A
 * ":60" second is kept as a leap second on the minute it ends.
 */
#include "platform_time/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace platform::time {
namespace {

using namespace std::chrono;

// std::chrono::seconds is written out because the variable named seconds is already in scope
// inside its own initializer, where a bare seconds{s} would name that variable.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanos = 0) {
  const sys_seconds seconds{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} +
                            std::chrono::seconds{s}};
  return {seconds, nanos};
}

// The second before a leap second, with the leap second's own fraction on top.
UtcTime leap(int y, unsigned mo, unsigned d, int h, int mi, std::uint32_t nanos = 0) {
  // For example, leap(2016, 12, 31, 23, 59) is 23:59:59 plus NANOS_PER_SECOND nanoseconds, which
  // is what "23:59:60" must parse to.
  return utc(y, mo, d, h, mi, 59, NANOS_PER_SECOND + nanos);
}

struct Accepted {
  const char* text;
  UtcTime expected;
};

// The offset is subtracted to reach UTC: "14:30:00+02:00" is 12:30 UTC, "+23:59" on 12:30 lands on
// 12:31 of the day before, and a positive offset just past midnight on January 1 lands in the
// previous year.
TEST(Rfc3339, ReadsEveryAcceptedFormAsTheInstantInUtc) {
  const Accepted cases[] = {
      // Separators and offsets.
      Accepted{"2025-01-02T14:30:00+02:00", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"2025-01-02 14:30:00Z", utc(2025, 1, 2, 14, 30, 0)},
      Accepted{"2025-01-02t14:30:00.250z", utc(2025, 1, 2, 14, 30, 0, 250'000'000)},
      Accepted{"2025-03-04T09:31:05.123-05:00", utc(2025, 3, 4, 14, 31, 5, 123'000'000)},
      Accepted{"2025-01-02T12:30:00UTC", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"2025-01-02T12:30:00uTc", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"2025-01-02T12:30:00+0130", utc(2025, 1, 2, 11, 0, 0)},
      Accepted{"2025-01-02T12:30:00-01 : 30", utc(2025, 1, 2, 14, 0, 0)},
      Accepted{"2025-01-02T12:30:00\u221201:00", utc(2025, 1, 2, 13, 30, 0)},
      Accepted{"2025-01-02T12:30:00+23:59", utc(2025, 1, 1, 12, 31, 0)},
      Accepted{"2025-01-01T00:30:00+01:00", utc(2024, 12, 31, 23, 30, 0)},
      // White space: before the offset, after it, before the fields, Unicode blanks.
      Accepted{"2025-01-02T12:30:00 Z", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"2025-01-02T12:30:00\t+00:00 \n", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"2025-01-02T12:30:00\u00a0z\u3000", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"  2025 - 01 -02T12 : 30: 00Z", utc(2025, 1, 2, 12, 30, 0)},
      Accepted{"2025-01-02  12:30:00Z", utc(2025, 1, 2, 12, 30, 0)},
      // Short fields, signed and long years, the calendar's corners.
      Accepted{"2025-1-2T3:4:5Z", utc(2025, 1, 2, 3, 4, 5)},
      Accepted{"+10000-01-01T00:00:00Z", utc(10000, 1, 1, 0, 0, 0)},
      Accepted{"-0001-12-31T23:59:59Z", utc(-1, 12, 31, 23, 59, 59)},
      Accepted{"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
      // Fractions: any length, digits past the ninth ignored.
      Accepted{"2025-01-02T12:30:00.5Z", utc(2025, 1, 2, 12, 30, 0, 500'000'000)},
      Accepted{"2025-01-02T12:30:00.000000001Z", utc(2025, 1, 2, 12, 30, 0, 1)},
      Accepted{"2025-01-02T12:30:00.1234567899999Z", utc(2025, 1, 2, 12, 30, 0, 123'456'789)},
      // Leap seconds keep their ":60", in any minute.
      Accepted{"2016-12-31T23:59:60Z", leap(2016, 12, 31, 23, 59)},
      Accepted{"2016-12-31T23:59:60.5+01:00", leap(2016, 12, 31, 22, 59, 500'000'000)},
  };
  for (const auto& c : cases) {
    // Every failure in this pass of the loop is labelled with the input text.
    SCOPED_TRACE(c.text);
    const auto result = parse_rfc3339(c.text);
    // ASSERT ends the test at the first refused text, so *result is only read after a successful
    // parse.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

struct Refused {
  const char* text;
  const char* error;
};

// The exact texts that error() must equal.
constexpr const char* SHORT = "premature end of input";
constexpr const char* INVALID = "input contains invalid characters";
constexpr const char* TRAILING = "trailing input";
constexpr const char* RANGE = "input is out of range";
constexpr const char* IMPOSSIBLE = "no possible date and time matching input";

// SHORT is expected where the input ends before a field or the offset. INVALID is expected for a
// wrong character, a five-digit year without a sign, a one-digit offset hour or a blank before the
// '.'. TRAILING is expected for text left after a complete offset. RANGE is expected for a field
// out of bounds. IMPOSSIBLE is expected when the fields are valid but the offset moves the instant
// out of the years +262142 to -262143, which the last rows show to be the accepted field range.
TEST(Rfc3339, RefusesBadTextWithTheLibraryMessage) {
  const Refused cases[] = {
      Refused{"2025-01-02T14:30:00", SHORT},
      Refused{"", SHORT},
      Refused{"2025-01-02", SHORT},
      Refused{"2025-01-02T14:30", SHORT},
      Refused{"2025-01-02T14:30:00.", SHORT},
      Refused{"2025-01-02T14:30:00+", SHORT},
      Refused{"2025-01-02T14:30:00+05", SHORT},
      Refused{"2025-01-02T14:30:00+05:3", SHORT},
      Refused{"abc", INVALID},
      Refused{"2025/01/02T14:30:00Z", INVALID},
      Refused{"2025-01-02X14:30:00Z", INVALID},
      Refused{"20251-01-02T00:00:00Z", INVALID},
      Refused{"2025-01-02T14:30:00.Z", INVALID},
      Refused{"2025-01-02T14:30:00 .5Z", INVALID},
      Refused{"2025-01-02T14:30:00+5:00", INVALID},
      Refused{"2025-01-02T14:30:00+02:x0", INVALID},
      Refused{"2025-01-02T14:30:00EST", INVALID},
      Refused{"2025-01-02T14:30:00UT", INVALID},
      Refused{"2025-01-02T14:30:00Zjunk", TRAILING},
      Refused{"2025-01-02T14:30:00+02:00:00", TRAILING},
      Refused{"2025-01-02T14:30:00UTC+1", TRAILING},
      Refused{"2025-13-02T00:00:00Z", RANGE},
      Refused{"2025-00-02T00:00:00Z", RANGE},
      Refused{"2025-01-32T00:00:00Z", RANGE},
      Refused{"2025-02-29T00:00:00Z", RANGE},
      Refused{"2025-04-31T00:00:00Z", RANGE},
      Refused{"2025-01-02T24:00:00Z", RANGE},
      Refused{"2025-01-02T23:60:00Z", RANGE},
      Refused{"2025-01-02T23:59:61Z", RANGE},
      Refused{"2025-01-02T12:00:00+24:00", RANGE},
      Refused{"2025-01-02T12:00:00+12:60", RANGE},
      Refused{"+262143-01-01T00:00:00Z", RANGE},
      Refused{"+2147483648-01-01T00:00:00Z", RANGE},
      Refused{"+99999999999999999999-01-01T00:00:00Z", RANGE},
      Refused{"+262142-12-31T23:59:59-00:01", IMPOSSIBLE},
      Refused{"-262143-01-01T00:00:00+00:01", IMPOSSIBLE},
  };
  for (const auto& c : cases) {
    const auto result = parse_rfc3339(c.text);
    // ASSERT_FALSE stops the test before error() is read on a successful parse.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

// Field ranges are checked as each field is read, the calendar only once all is read.
TEST(Rfc3339, ReportsTheFirstFaultMet) {
  // This text lacks an offset, yet month 13 is reported first because it fails while being read.
  EXPECT_EQ(parse_rfc3339("2025-13-02T00:00:00").error(), RANGE);
  // February 30 fails only the calendar check, so the missing offset (SHORT) or the leftover text
  // (TRAILING) is reported instead.
  EXPECT_EQ(parse_rfc3339("2025-02-30T00:00:00").error(), SHORT);
  EXPECT_EQ(parse_rfc3339("2025-02-30T00:00:00Z+").error(), TRAILING);
}

}  // namespace
}  // namespace platform::time
