#include "platform_async/stop_flag.hpp"

#include <boost/asio/this_coro.hpp>

#include "platform_async/sleep.hpp"

namespace platform::async {

boost::asio::awaitable<void> StopFlag::wait_ready() {
  for (;;) {
    // Looked at before ready(): if nothing is unseen after it, the senders were gone by then.
    const bool unseen_or_gone = receiver_.ready();
    if (ready()) co_return;
    if (unseen_or_gone) {
      Sleep never(co_await boost::asio::this_coro::executor, Sleep::Clock::duration::max());
      co_await never.wait_ready();
    }
    co_await receiver_.wait_ready();
  }
}

boost::asio::awaitable<void> StopFlag::until_stop() {
  for (;;) {
    co_await wait_ready();
    if (take()) co_return;
  }
}

}  // namespace platform::async
