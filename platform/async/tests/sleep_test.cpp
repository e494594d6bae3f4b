/*
 * Tests Sleep, a deadline bound to an executor. The tests check three things: it is ready once the
 * clock reaches the deadline, and wait_ready completes then; a wait that loses an || race is
 * cancelled and leaves the sleep unready; and a duration that would pass the clock's end saturates
 * to the largest time_point.
 */
#include "platform_async/sleep.hpp"

#include <gtest/gtest.h>

#include <chrono>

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

TEST(Sleep, IsReadyFromItsDeadlineOn) {
  asio::io_context io;
  // A 0s sleep is ready before anyone waits on it.
  Sleep zero(io.get_executor(), 0s);
  EXPECT_TRUE(zero.ready());
  run(io, zero.wait_ready());

  Sleep brief(io.get_executor(), 5ms);
  run(io, brief.wait_ready());
  EXPECT_TRUE(brief.ready());
  EXPECT_GE(Sleep::Clock::now(), brief.deadline());
}

TEST(Sleep, WaitIsCancelledByARace) {
  asio::io_context io;
  Sleep long_one(io.get_executor(), 1h);
  auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(io, 0s);
    // Index 1 means the zero timer won, and the || operator cancels long_one's wait.
    co_return (co_await (long_one.wait_ready() || timer.async_wait(asio::use_awaitable))).index();
  }());
  EXPECT_EQ(winner, 1u);
  EXPECT_FALSE(long_one.ready());
}

TEST(Sleep, ADurationPastTheClocksEndNeverEnds) {
  asio::io_context io;
  // now() plus this duration would overflow. The test expects the deadline to be clamped to
  // time_point::max(), so the sleep is never ready.
  Sleep forever(io.get_executor(), Sleep::Clock::duration::max());
  EXPECT_EQ(forever.deadline(), Sleep::Clock::time_point::max());
  EXPECT_FALSE(forever.ready());
}

}  // namespace
}  // namespace platform::async
