// One-shot timer with the ready()/wait_ready() form that fair waits take as a source.
#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace platform::async {

// Ready from its deadline on. Used by one coroutine at a time, like an Asio timer.
class Sleep {
 public:
  using Clock = std::chrono::steady_clock;

  Sleep(boost::asio::any_io_executor executor, Clock::duration duration);

  bool ready() const;

  // Completes at the deadline (at once after it); cancellable.
  boost::asio::awaitable<void> wait_ready();

  Clock::time_point deadline() const { return deadline_; }

 private:
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_;
};

}  // namespace platform::async
