/*
 * Waits for a stop, and waits again whenever a wakeup finds take() returning false.
 */
#include "platform_async/stop_flag.hpp"

namespace platform::async {

boost::asio::awaitable<void> StopFlag::until_stop() {
  for (;;) {
    co_await wait_ready();
    if (take()) co_return;
  }
}

}  // namespace platform::async
