/*
 * Tests fair_wait and biased_wait over channels, watches, intervals and sleeps. Each returns the
 * index of a ready source without taking from it. fair_wait spreads its picks over sources that
 * stay ready, while biased_wait keeps to the given order. A wait that loses a race leaves every
 * source as it was.
 */
#include "platform_async/fair_wait.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform_async/channel.hpp"
#include "platform_async/interval.hpp"
#include "platform_async/sleep.hpp"
#include "platform_async/watch.hpp"
#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run;

// Each source type used below satisfies the Source concept.
static_assert(Source<Receiver<int>>);
static_assert(Source<WatchReceiver<bool>>);
static_assert(Source<Interval>);
static_assert(Source<Sleep>);

// Three sources that stay ready, since the test never takes from them.
struct AlwaysReady : ::testing::Test {
  asio::io_context io;
  Channel<int> a = make_channel<int>();
  Channel<int> b = make_channel<int>();
  Watch<bool> flag = make_watch(false);

  AlwaysReady() {
    a.sender.send(1);
    b.sender.send(2);
    flag.sender.send(true);
  }
};

TEST_F(AlwaysReady, FairWaitGivesEverySourceItsTurns) {
  constexpr int POLLS = 300;
  // A fixed seed makes the picks repeat from run to run.
  std::mt19937 random(20261215);
  auto counts = run(io, [&]() -> asio::awaitable<std::array<int, 3>> {
    std::array<int, 3> taken{};
    for (int poll = 0; poll < POLLS; ++poll) {
      // The returned index counts a pick for that source, in argument order: a, flag, b.
      ++taken.at(co_await fair_wait(random, a.receiver, flag.receiver, b.receiver));
    }
    co_return taken;
  }());
  // About 100 each; below 60 has a chance under 1e-5 per source for a uniform start.
  for (int count : counts)
    EXPECT_GE(count, 60);
  EXPECT_EQ(a.receiver.try_recv(), 1) << "the wait itself takes nothing";
  EXPECT_TRUE(flag.receiver.has_changed());
}

TEST_F(AlwaysReady, BiasedWaitTakesTheFirstReadySourceInItsOrder) {
  auto picks = run(io, [&]() -> asio::awaitable<std::array<std::size_t, 3>> {
    std::array<std::size_t, 3> out{};
    // flag is ready and first, so the pick is 0. Once flag is marked seen it is not ready, and a
    // wins with 1. After a and b are emptied, only the newly sent flag is ready, at index 2.
    out[0] = co_await biased_wait(flag.receiver, a.receiver);
    flag.receiver.mark_seen();
    out[1] = co_await biased_wait(flag.receiver, a.receiver);
    a.receiver.try_recv();
    b.receiver.try_recv();
    flag.sender.send(false);
    out[2] = co_await biased_wait(a.receiver, b.receiver, flag.receiver);
    co_return out;
  }());
  EXPECT_EQ(picks, (std::array<std::size_t, 3>{0, 1, 2}));
}

TEST(FairWait, WaitsUntilASourceBecomesReady) {
  asio::io_context io;
  auto events = make_channel<int>();
  auto flag = make_watch(false);
  // Its first tick is taken at once, so the interval is not ready again for an hour.
  auto redraw = Interval::create(io.get_executor(), 1h);
  ASSERT_TRUE(redraw.has_value());
  ASSERT_TRUE(redraw->try_tick());
  std::mt19937 random(7);

  std::thread producer;
  auto picked = run(io, [&]() -> asio::awaitable<std::size_t> {
    // The value is sent from another thread, possibly after the wait has started, so fair_wait
    // must wake on it.
    producer = std::thread([&] { events.sender.send(42); });
    co_return co_await fair_wait(random, *redraw, events.receiver, flag.receiver);
  }());
  producer.join();
  // Index 1 is events, and the 42 is still in the channel afterwards.
  EXPECT_EQ(picked, 1u);
  EXPECT_EQ(events.receiver.try_recv(), 42);
}

TEST(FairWait, SleepAgainstTheFlagGoesToWhicheverIsReady) {
  asio::io_context io;
  auto flag = make_watch(false);
  std::mt19937 random(11);

  Sleep pause(io.get_executor(), 1ms);
  // The flag is unchanged, so only the 1 ms sleep can become ready.
  EXPECT_EQ(run(io, fair_wait(random, pause, flag.receiver)), 0u);

  Sleep long_pause(io.get_executor(), 1h);
  std::thread setter;
  auto picked = run(io, [&]() -> asio::awaitable<std::size_t> {
    setter = std::thread([&] { flag.sender.send(true); });
    co_return co_await fair_wait(random, long_pause, flag.receiver);
  }());
  setter.join();
  EXPECT_EQ(picked, 1u);
}

TEST(FairWait, LosingARaceTakesNothingFromAnySource) {
  asio::io_context io;
  auto events = make_channel<int>();
  auto flag = make_watch(false);
  std::mt19937 random(3);

  auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
    // A zero timer beats a wait on two empty sources.
    asio::steady_timer timer(io, 0s);
    auto result = co_await (fair_wait(random, events.receiver, flag.receiver) ||
                            timer.async_wait(asio::use_awaitable));
    co_return result.index();
  }());
  EXPECT_EQ(winner, 1u);

  events.sender.send(9);
  // The rerun picks the channel, and the 9 is still there.
  EXPECT_EQ(run(io, fair_wait(random, events.receiver, flag.receiver)), 0u);
  EXPECT_EQ(events.receiver.try_recv(), 9);
}

}  // namespace
}  // namespace platform::async
