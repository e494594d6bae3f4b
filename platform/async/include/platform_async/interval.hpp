// Periodic timer whose ticks keep a fixed schedule: missed ticks are delivered, not skipped.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace platform::async {

// The first tick is due at once; each next tick is due one period after the previous one
// was due, whenever it was taken. After a busy spell the ticks that fell due meanwhile come
// one after another without waiting until the schedule has caught up.
//
// Like an Asio timer, one Interval is used by one coroutine at a time. tick() and
// wait_ready() are cancellable; a cancelled tick() takes no tick.
class Interval {
 public:
  using Clock = std::chrono::steady_clock;

  // Refuses a period under 1 ms, and one whose first steps would leave the clock's range.
  static std::expected<Interval, std::string> create(boost::asio::any_io_executor executor,
                                                     std::chrono::milliseconds period);

  boost::asio::awaitable<void> tick();

  // A tick is due.
  bool ready() const;

  // Takes a due tick without waiting.
  bool try_tick();

  // Completes when a tick is due; takes nothing.
  boost::asio::awaitable<void> wait_ready();

  // When the next tick is due.
  Clock::time_point deadline() const { return next_due_; }
  Clock::duration period() const { return period_; }

 private:
  Interval(boost::asio::any_io_executor executor, Clock::duration period, Clock::time_point first);

  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_due_;
};

}  // namespace platform::async
