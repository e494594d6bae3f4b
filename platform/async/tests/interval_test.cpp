/*
 * Tests Interval: which periods create accepts, and that the first tick is due at creation. It
 * checks that missed ticks are delivered back to back on the original schedule. It also checks
 * that neither a lost race nor wait_ready consumes a tick.
 */
#include "platform_async/interval.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run;

struct PeriodCase {
  std::chrono::milliseconds period;
  bool valid;
};

// Prints a case as its period in ms in test output.
void PrintTo(const PeriodCase& c, std::ostream* out) {
  *out << c.period.count() << " ms";
}

class IntervalPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(IntervalPeriod, IsCheckedOnCreation) {
  asio::io_context io;
  auto interval = Interval::create(io.get_executor(), GetParam().period);
  EXPECT_EQ(interval.has_value(), GetParam().valid) << (interval ? "" : interval.error());
}

// Periods below 1 ms are refused. milliseconds::max() is refused because it exceeds the room left
// before the clock's maximum time point.
INSTANTIATE_TEST_SUITE_P(
    Periods, IntervalPeriod,
    ::testing::Values(PeriodCase{0ms, false}, PeriodCase{-5ms, false}, PeriodCase{1ms, true},
                      PeriodCase{500ms, true}, PeriodCase{24h, true},
                      PeriodCase{std::chrono::milliseconds::max(), false}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) {
      const auto count = info.param.period.count();
      // Test names cannot hold a minus sign, so -5 ms is named minus_5ms.
      return (count < 0 ? "minus_" + std::to_string(-count) : std::to_string(count)) + "ms";
    });

TEST(Interval, FirstTickIsDueAtOnce) {
  asio::io_context io;
  auto interval = Interval::create(io.get_executor(), 1h);
  ASSERT_TRUE(interval.has_value());
  // The first deadline is the creation time, so tick returns without waiting.
  const auto first = interval->deadline();
  EXPECT_TRUE(interval->ready());
  run(io, interval->tick());
  EXPECT_EQ(interval->deadline(), first + 1h);
  EXPECT_FALSE(interval->ready());
  // A failed try_tick leaves the deadline where it was.
  EXPECT_FALSE(interval->try_tick());
  EXPECT_EQ(interval->deadline(), first + 1h);
}

// After a busy spell every tick that fell due is delivered at once, one after another, and
// the schedule stays on multiples of the period from the first tick.
TEST(Interval, CatchesUpAfterABusySpellWithoutSkippingOrShifting) {
  constexpr auto PERIOD = 10ms;
  asio::io_context io;
  auto interval = Interval::create(io.get_executor(), PERIOD);
  ASSERT_TRUE(interval.has_value());
  const auto first = interval->deadline();
  // Takes the tick due at first; the next one is due at first + PERIOD.
  ASSERT_TRUE(interval->try_tick());

  std::this_thread::sleep_for(10 * PERIOD);  // the loop is busy elsewhere
  const auto before = Interval::Clock::now();
  int caught_up = 0;
  while (interval->try_tick())
    ++caught_up;
  const auto after = Interval::Clock::now();

  // Every tick due by `before` was there; none that was not yet due by `after`.
  EXPECT_GE(caught_up, (before - first) / PERIOD);
  EXPECT_LE(caught_up, (after - first) / PERIOD);
  // One tick was taken before the loop, hence caught_up + 1.
  EXPECT_EQ(interval->deadline(), first + (caught_up + 1) * PERIOD);

  // The next tick waits for its own due time, then the schedule goes on unchanged.
  run(io, interval->tick());
  EXPECT_GE(Interval::Clock::now(), first + (caught_up + 1) * PERIOD);
  EXPECT_EQ(interval->deadline(), first + (caught_up + 2) * PERIOD);
}

TEST(Interval, TickThatLosesARaceTakesNothing) {
  asio::io_context io;
  auto interval = Interval::create(io.get_executor(), 1h);
  ASSERT_TRUE(interval.has_value());
  ASSERT_TRUE(interval->try_tick());
  const auto due = interval->deadline();

  // The zero timer wins while the tick waits an hour, and the deadline stays put.
  auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(io, 0s);
    co_return (co_await (interval->tick() || timer.async_wait(asio::use_awaitable))).index();
  }());
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(interval->deadline(), due);
}

TEST(Interval, WaitReadyTakesNoTick) {
  asio::io_context io;
  auto interval = Interval::create(io.get_executor(), 1ms);
  ASSERT_TRUE(interval.has_value());
  const auto first = interval->deadline();
  ASSERT_TRUE(interval->try_tick());
  // Returns once the tick due 1 ms after creation falls due, yet leaves that tick in place.
  run(io, interval->wait_ready());
  EXPECT_TRUE(interval->ready());
  EXPECT_EQ(interval->deadline(), first + 1ms);
}

}  // namespace
}  // namespace platform::async
