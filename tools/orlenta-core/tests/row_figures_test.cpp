/*
 * Tests three row figures: the short float text built from a share count and short percent, the
 * break velocity built from a break count and first-break time against an alert time, and the
 * percent move of a price from the previous close. Each test is a table of cases looped through
 * EXPECT_EQ, with the inputs streamed into the failure message.
 */
#include "orlenta_core/row_figures.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orlenta::core {
namespace {

using namespace std::chrono;
using platform::time::UtcTime;

// NaN and INF drive the cases where a non-finite percent or price must still be passed through
// rather than refused.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The alert carries a 123 ms fraction, so offsets taken from it by before_alert land off
// whole-second boundaries and test truncation.
const UtcTime ALERT{sys_days{year{2025} / 3 / 4} + hours{14} + minutes{31} + seconds{5}, 123000000};

// Rebuilds the alert as a nanosecond sys_time from its seconds and nanoseconds fields and
// subtracts span; a negative span gives a time after the alert.
UtcTime before_alert(milliseconds span) {
  return UtcTime::from_sys(sys_time<nanoseconds>(ALERT.seconds) + nanoseconds(ALERT.nanoseconds) -
                           span);
}

TEST(RowFigures, FloatDisplay) {
  struct Case {
    std::optional<std::int64_t> shares;
    std::optional<double> short_percent;
    std::optional<std::string> text;
  };
  // Worked cases: 12345678 shares shows as 12.3M and 15.6 rounds to 16; percents tie to even, so
  // 0.5 gives 0, 2.5 gives 2 and 3.5 gives 4; a negative share count is printed raw without a
  // suffix; missing shares give no text whatever the percent.
  const Case cases[] = {
      {12345678, 15.6, "12.3M(16%)"},
      {12345678, std::nullopt, "12.3M"},
      {std::nullopt, 20.0, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {999, 0.5, "999(0%)"},  // ties to even
      {1500000, 2.5, "1.5M(2%)"},
      {2500000000, 3.5, "2.5B(4%)"},
      {-5000000, -10.4, "-5000000(-10%)"},
      {1000, NaN, "1K(NaN%)"},
      {0, INF, "0(inf%)"},
  };
  // Missing values print as -1 in the failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(float_display(c.shares, c.short_percent), c.text)
        << c.shares.value_or(-1) << " " << c.short_percent.value_or(-1);
  }
}

TEST(RowFigures, BreakVelocityNeedsTwoBreaksAndAWholeSecond) {
  struct Case {
    std::uint32_t breaks;
    std::optional<milliseconds> first_before_alert;
    std::optional<double> velocity;
  };
  // Velocity is breaks per minute over whole elapsed seconds: 3 breaks over 90 s give 3*60/90 =
  // 2.0, and 2 over 1 s give 120. At least two breaks, a known first break and one full second are
  // required. The largest uint32 over 60 s must come out exact, so breaks*60 may not wrap in 32
  // bits.
  const Case cases[] = {
      {3, milliseconds{90'000}, 2.0},
      {2, milliseconds{60'000}, 2.0},
      {2, milliseconds{1'000}, 120.0},
      {2, milliseconds{999}, std::nullopt},  // under one whole second
      {2, milliseconds{500}, std::nullopt},
      {2, milliseconds{0}, std::nullopt},
      {3, milliseconds{90'999}, 2.0},            // seconds are truncated, not rounded
      {2, milliseconds{-30'000}, std::nullopt},  // a first break after the alert
      {2, milliseconds{-1'500}, std::nullopt},
      {1, milliseconds{90'000}, std::nullopt},
      {0, milliseconds{90'000}, std::nullopt},
      {3, std::nullopt, std::nullopt},
      {4294967295u, milliseconds{60'000}, 4294967295.0},
  };
  for (const auto& c : cases) {
    // Left empty when the case has no first-break time, to test the missing-time path.
    std::optional<UtcTime> first;
    if (c.first_before_alert) first = before_alert(*c.first_before_alert);
    EXPECT_EQ(break_velocity(c.breaks, first, ALERT), c.velocity)
        << c.breaks << " breaks, first "
        << (c.first_before_alert ? std::to_string(c.first_before_alert->count()) : "none")
        << " ms before";
  }
}

TEST(RowFigures, MoveFromClose) {
  struct Case {
    double price;
    std::optional<double> close;
    std::optional<double> move;
  };
  // Move is (price - close) / close * 100, so 11 from 10 gives 10 and 9 gives -10; a close that is
  // zero, negative zero, negative, NaN or missing gives no figure.
  const Case cases[] = {
      {11.0, 10.0, 10.0},         {9.0, 10.0, -10.0},
      {10.0, 10.0, 0.0},          {11.0, 0.0, std::nullopt},
      {11.0, -0.0, std::nullopt}, {11.0, -10.0, std::nullopt},
      {11.0, NaN, std::nullopt},  {11.0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_from_close(c.price, c.close), c.move)
        << c.price << " from " << c.close.value_or(-1);
  }
  // A NaN price still gives a figure once the close is usable.
  auto nan_move = move_from_close(NaN, 10.0);
  // ASSERT stops before an empty optional is dereferenced; the check below uses isnan because NaN
  // never compares equal, even to itself.
  ASSERT_TRUE(nan_move.has_value());
  EXPECT_TRUE(std::isnan(*nan_move));
}

}  // namespace
}  // namespace orlenta::core
