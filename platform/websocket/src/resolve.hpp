// Host name resolution that keeps getaddrinfo's own error and that a stop need not wait for.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform_websocket/error.hpp"

namespace platform::websocket::detail {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using LookupResult = std::expected<Endpoints, Error>;

// Runs the blocking call on the process's one lookup thread, after the calls queued before
// it, and completes on the calling coroutine's executor. A call cannot be stopped once it
// runs: a signal on `abandon` ends the wait at once with ErrorKind::Cancelled, and the call
// then goes on by itself and its result is dropped (one still waiting its turn is skipped).
// The caller's context counts the call as work until it is answered or abandoned; its
// shutdown drops a call under way without waiting for it, and the process never joins the
// thread.
boost::asio::awaitable<LookupResult> run_lookup(std::function<LookupResult()> call,
                                                boost::asio::cancellation_slot abandon);

// The TCP addresses of host (any family, the port given as a number), through run_lookup. A
// failure reads "IO error: " and gai_strerror's text of getaddrinfo's result; Asio's resolver
// folds several results into one code of its own and words it differently.
boost::asio::awaitable<LookupResult> resolve(const std::string& host, std::uint16_t port,
                                             boost::asio::cancellation_slot abandon);

}  // namespace platform::websocket::detail
