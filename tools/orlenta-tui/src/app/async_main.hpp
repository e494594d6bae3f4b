// The program's main body: start-up, the event loop and the stop sequence.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <expected>
#include <span>

#include "orlenta_tui/screen_writer.hpp"
#include "platform_error/error.hpp"

namespace orlenta::tui {

// The exit status after a normal stop (0) or a command line that ended the run (0 for help
// and version, 2 for a usage error); an error when start-up failed, or when the loop or the
// feed ended by an exception. The table is drawn on `table`.
boost::asio::awaitable<std::expected<int, platform::error::Error>> async_main(
    std::span<const char* const> argv, boost::asio::thread_pool& workers, ScreenWriter& table);

}  // namespace orlenta::tui
