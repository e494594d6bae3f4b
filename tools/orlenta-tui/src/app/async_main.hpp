// The program's main body: start-up, the event loop and the stop sequence.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <expected>
#include <span>

#include "platform_error/error.hpp"

namespace orlenta::tui {

// The exit status after a normal stop (0) or a command line that ended the run (0 for help
// and version, 2 for a usage error); an error when start-up failed.
boost::asio::awaitable<std::expected<int, platform::error::Error>> async_main(
    std::span<const char* const> argv, boost::asio::thread_pool& workers);

}  // namespace orlenta::tui
