/*
 * Tests the JSON kinds for tiers, sessions and date-times by reading each case two ways: straight
 * from the text with the kind, and by parsing the text into a value first and handing that to the
 * kind's read. Each case lists what both roads should give, either the value's name or formatted
 * instant, or the error text. Direct errors carry a line and column, buffered ones do not. A last
 * test reads the local date-time kind under a set zone.
 */
#include "quorbinet_types_core/json_kinds.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include "orlenta_zone_guard/zone_guard.hpp"

#include "platform_time/format.hpp"

namespace quorbinet::types {
namespace {

namespace json = platform::json;

// What a kind makes of one text, straight from the text and from a buffered copy of it:
// the value's name, or the error (with its position when read from the text).
struct Case {
  std::string_view text;
  std::string direct;
  std::string buffered;
};

// Turns a read value into comparable text: instants as RFC 3339 in UTC, tiers and sessions through
// their name overloads.
template <class V>
std::string show(const V& value) {
  if constexpr (std::is_same_v<V, platform::time::UtcTime>) {
    return platform::time::format_rfc3339_utc(value);
  } else {
    return std::string(name(value));
  }
}

template <class K>
std::string read_direct(std::string_view text, const K& kind) {
  // The direct road reads and checks in one pass, so its error text includes the line and column.
  auto result = json::from_json<typename K::value_type>(text, kind);
  return result ? show(*result) : result.error().to_string();
}

template <class K>
std::string read_buffered(std::string_view text, const K& kind) {
  auto value = json::parse(text);
  // The prefix keeps a malformed document apart from a kind's rejection; none of the cases here
  // expect it.
  if (!value) return "parse: " + value.error().to_string();
  typename K::value_type out{};
  // read fills out only on success; on failure only the message, without a position, is compared.
  auto status = kind.read(*value, out);
  return status ? show(out) : status.error().message;
}

template <class K>
void check(const K& kind, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_direct(c.text, kind), c.direct) << c.text;
    EXPECT_EQ(read_buffered(c.text, kind), c.buffered) << c.text;
  }
}

// Both roads agree on accepted values, but direct reading rejects a number or null at its first
// character with a plain expected value, while the buffered road names the type it got. A two-key
// object fails directly at column 9, the comma after its first entry.
TEST(JsonKinds, QualityTierByNameOrOneKeyObjectWithNull) {
  check(QUALITY_TIER_KIND,
        {
            {R"("A")", "A", "A"},
            {R"( {"B" : null} )", "B", "B"},
            {R"("a")", "unknown variant `a`, expected one of `A`, `B`, `C` at line 1 column 3",
             "unknown variant `a`, expected one of `A`, `B`, `C`"},
            {R"({"B":{}})", "invalid type: map, expected unit at line 1 column 5",
             "invalid type: map, expected unit"},
            {R"({"B":1})", "invalid type: integer `1`, expected unit at line 1 column 6",
             "invalid type: integer `1`, expected unit"},
            {"0", "expected value at line 1 column 1",
             "invalid type: integer `0`, expected string or map"},
            {"null", "expected value at line 1 column 1",
             "invalid type: null, expected string or map"},
            {R"({"A":null,"B":null})", "expected value at line 1 column 9",
             "invalid value: map, expected map with a single key"},
            {"{}", "expected value at line 1 column 2",
             "invalid value: map, expected map with a single key"},
        });
}

TEST(JsonKinds, TradingSessionTakingAnEmptyObjectForNull) {
  // Names are lowercase and case-sensitive, so Unknown fails; an empty object counts as null only
  // on the buffered road, and an object with a member is rejected on both.
  check(TRADING_SESSION_KIND.accepting_empty_object(),
        {
            {R"("unknown")", "unknown", "unknown"},
            {R"("afterhours")", "afterhours", "afterhours"},
            {R"("Unknown")",
             "unknown variant `Unknown`, expected one of `premarket`, `regular`, `afterhours`, "
             "`unknown` at line 1 column 9",
             "unknown variant `Unknown`, expected one of `premarket`, `regular`, `afterhours`, "
             "`unknown`"},
            // The empty object stands for null only in buffered values.
            {R"({"premarket":{}})", "invalid type: map, expected unit at line 1 column 13",
             "premarket"},
            {R"({"regular":{"x":null}})", "invalid type: map, expected unit at line 1 column 11",
             "invalid type: map, expected unit"},
        });
}

TEST(JsonKinds, UtcDateTime) {
  constexpr std::string_view EXPECTING = "an RFC 3339 formatted date and time string";
  // Offsets are applied and the result is shown in UTC: 14:30+02:00 becomes 12:30, and
  // 09:31:05.123-05:00 becomes 14:31:05.123. A space for T, lowercase t and z, and fractions are
  // accepted; a missing offset fails at column 21, the closing quote.
  check(UTC_DATE_TIME,
        {
            {R"("2025-01-02T14:30:00+02:00")", "2025-01-02T12:30:00+00:00",
             "2025-01-02T12:30:00+00:00"},
            {R"("2025-01-02 14:30:00Z")", "2025-01-02T14:30:00+00:00", "2025-01-02T14:30:00+00:00"},
            {R"("2025-01-02t14:30:00.250z")", "2025-01-02T14:30:00.250+00:00",
             "2025-01-02T14:30:00.250+00:00"},
            {R"("2025-03-04T09:31:05.123-05:00")", "2025-03-04T14:31:05.123+00:00",
             "2025-03-04T14:31:05.123+00:00"},
            // The date-time reader's message stands alone, placed after the string.
            {R"("2025-01-02T14:30:00")", "premature end of input at line 1 column 21",
             "premature end of input"},
            {R"("2025-13-01T00:00:00Z")", "input is out of range at line 1 column 22",
             "input is out of range"},
            {R"("2025-01-02T14:30:00Z x")", "trailing input at line 1 column 24", "trailing input"},
            {"1735828200",
             fmt::format("invalid type: integer `1735828200`, expected {} at line 1 column 10",
                         EXPECTING),
             fmt::format("invalid type: integer `1735828200`, expected {}", EXPECTING)},
            {"null", fmt::format("invalid type: null, expected {} at line 1 column 4", EXPECTING),
             fmt::format("invalid type: null, expected {}", EXPECTING)},
        });
}

using orlenta::testing::ZoneGuard;

TEST(JsonKinds, LocalDateTimeReadsTheSameTextIntoTheLocalZone) {
  // Under the EST5 zone string the expected offset is -5 hours, so the instant 12:30 UTC shows as
  // 07:30:00 local time.
  ZoneGuard zone("EST5");
  auto local =
      json::from_json<platform::time::LocalTime>(R"("2025-01-02T14:30:00+02:00")", LOCAL_DATE_TIME);
  ASSERT_TRUE(local) << local.error().to_string();
  EXPECT_EQ(platform::time::format_rfc3339_utc(local->instant), "2025-01-02T12:30:00+00:00");
  EXPECT_EQ(local->offset_seconds, -5 * 3600);
  EXPECT_EQ(platform::time::format_local_hms(*local), "07:30:00");

  auto bad =
      json::from_json<platform::time::LocalTime>(R"("2025-01-02T14:30:00")", LOCAL_DATE_TIME);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "premature end of input at line 1 column 21");
}

}  // namespace
}  // namespace quorbinet::types
