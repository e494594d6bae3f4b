/*
 * Sleeps until a deadline fixed once at construction. The timer is armed there, and ready and
 * wait_ready only compare against or wait for that deadline, so waiting again after it has passed
 * returns at once.
 */
#include "platform_async/sleep.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace platform::async {

namespace {
Sleep::Clock::time_point deadline_after(Sleep::Clock::duration duration) {
  const auto now = Sleep::Clock::now();
  // A deadline past the clock's end means "never": the end itself.
  return Sleep::Clock::time_point::max() - now > duration ? now + duration
                                                          : Sleep::Clock::time_point::max();
}
}  // namespace

Sleep::Sleep(boost::asio::any_io_executor executor, Clock::duration duration)
    : timer_(std::move(executor)), deadline_(deadline_after(duration)) {
  timer_.expires_at(deadline_);
}

bool Sleep::ready() const {
  return Clock::now() >= deadline_;
}

boost::asio::awaitable<void> Sleep::wait_ready() {
  if (ready()) co_return;
  co_await timer_.async_wait(boost::asio::use_awaitable);
}

}  // namespace platform::async
