// Turns the interrupt signal into the shutdown flag.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform_async/watch.hpp"

namespace orlenta::tui {

// Registers for SIGINT, waits for it once, then sets the flag. Runs detached. Once it has
// registered, SIGINT never ends the process by itself, also after the task has ended.
boost::asio::awaitable<void> interrupt_task(platform::async::WatchSender<bool> shutdown_tx);

}  // namespace orlenta::tui
