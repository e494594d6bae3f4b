#include "platform_time/zone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include "orlenta_zone_guard/zone_guard.hpp"

#include "platform_time/format.hpp"

namespace platform::time {
namespace {

using namespace std::chrono;

UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, 0};
}

// Each test starts in UTC; the zone it was run in is put back afterwards.
class ZoneTest : public testing::Test {
 protected:
  static void use_zone(const char* tz) { orlenta::testing::ZoneGuard::use(tz); }

 private:
  orlenta::testing::ZoneGuard zone_{"UTC0"};
};

struct ZoneCase {
  const char* tz;
  UtcTime instant;
  std::int32_t offset;
  const char* hms;
};

TEST_F(ZoneTest, TakesTheOffsetInForceAtTheInstant) {
  const ZoneCase cases[] = {
      {"America/New_York", utc(2024, 3, 8, 14, 30, 0), -5 * 3600, "09:30:00"},
      {"America/New_York", utc(2024, 7, 1, 12, 0, 0), -4 * 3600, "08:00:00"},
      // The spring change at 2024-03-10 07:00 UTC, from either side.
      {"America/New_York", utc(2024, 3, 10, 6, 59, 59), -5 * 3600, "01:59:59"},
      {"America/New_York", utc(2024, 3, 10, 7, 0, 0), -4 * 3600, "03:00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 8, 14, 30, 0), -5 * 3600, "09:30:00"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 11, 3, 5, 59, 59), -4 * 3600, "01:59:59"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 11, 3, 6, 0, 0), -5 * 3600, "01:00:00"},
      {"IST-5:30", utc(2025, 1, 2, 20, 0, 0), 5 * 3600 + 1800, "01:30:00"},
      {"UTC0", utc(2025, 1, 2, 12, 30, 0), 0, "12:30:00"},
  };
  for (const auto& c : cases) {
    use_zone(c.tz);
    const LocalTime local = to_local(c.instant);
    EXPECT_EQ(local.instant, c.instant) << c.tz;
    EXPECT_EQ(local.offset_seconds, c.offset) << c.tz;
    EXPECT_EQ(format_local_hms(local), c.hms) << c.tz;
  }
}

TEST_F(ZoneTest, FollowsAChangedZoneWithoutRestart) {
  const UtcTime instant = utc(2024, 3, 8, 14, 30, 0);
  use_zone("UTC0");
  EXPECT_EQ(to_local(instant).offset_seconds, 0);
  use_zone("America/New_York");
  EXPECT_EQ(to_local(instant).offset_seconds, -5 * 3600);
}

// Someone else's tzset (a guard putting the zone back between two tests) must not hide the
// zone when the same TZ text is set again.
TEST_F(ZoneTest, TheSameZoneSetAgainAfterAnotherTzsetIsStillUsed) {
  const UtcTime instant = utc(2025, 1, 2, 20, 0, 0);
  const struct {
    const char* name;
    const char* between;  // null: TZ unset
  } cases[] = {{"unset", nullptr}, {"other zone", "UTC0"}};
  for (const auto& c : cases) {
    use_zone("IST-5:30");
    EXPECT_EQ(to_local(instant).offset_seconds, 5 * 3600 + 1800) << c.name;
    if (c.between == nullptr) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", c.between, 1);
    }
    ::tzset();
    use_zone("IST-5:30");
    EXPECT_EQ(to_local(instant).offset_seconds, 5 * 3600 + 1800) << c.name;
  }
}

}  // namespace
}  // namespace platform::time
