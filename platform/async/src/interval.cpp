/*
 * Produces ticks on a fixed schedule. create checks the period, and the first tick is due at
 * creation. Each taken tick moves the due time on by exactly one period from the previous due
 * time, not from the current time, so ticks missed while busy come back to back. try_tick takes a
 * due tick without waiting, and wait_ready sleeps until one is due without taking it. tick
 * combines the two and takes the tick only once it runs again.
 */
#include "platform_async/interval.hpp"

#include <fmt/format.h>

#include <boost/asio/use_awaitable.hpp>

#include "platform_async/detail/waiter.hpp"

namespace platform::async {

std::expected<Interval, std::string> Interval::create(boost::asio::any_io_executor executor,
                                                      std::chrono::milliseconds period) {
  // Zero and negative periods are refused: with a 0 ms period the due time would never move past
  // now, so every try_tick would succeed.
  if (period < std::chrono::milliseconds(1)) {
    return std::unexpected(
        fmt::format("interval period must be at least 1 ms, got {} ms", period.count()));
  }
  const auto now = Clock::now();
  // Compared in milliseconds, so a huge count cannot overflow on conversion to the clock's unit.
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (period >= room) {
    return std::unexpected(
        fmt::format("interval period of {} ms is out of the clock's range", period.count()));
  }
  return Interval(std::move(executor), period, now);
}

Interval::Interval(boost::asio::any_io_executor executor, Clock::duration period,
                   Clock::time_point first)
    : timer_(std::move(executor)), period_(period), next_due_(first) {}

bool Interval::ready() const {
  return Clock::now() >= next_due_;
}

bool Interval::try_tick() {
  if (!ready()) return false;
  // Saturates instead of wrapping once the schedule reaches the end of the clock.
  next_due_ = (Clock::time_point::max() - next_due_ > period_) ? next_due_ + period_
                                                               : Clock::time_point::max();
  return true;
}

boost::asio::awaitable<void> Interval::tick() {
  for (;;) {
    // The tick is taken only here, after resuming, so a tick whose wait is abandoned by a lost
    // race leaves the schedule untouched.
    if (try_tick()) co_return;
    co_await wait_ready();
    co_await detail::throw_if_cancelled();
  }
}

boost::asio::awaitable<void> Interval::wait_ready() {
  if (ready()) co_return;
  // The timer is re-armed on each wait because next_due_ moves with every taken tick.
  timer_.expires_at(next_due_);
  co_await timer_.async_wait(boost::asio::use_awaitable);
}

}  // namespace platform::async
