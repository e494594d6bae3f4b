// Host name resolution that keeps getaddrinfo's own error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform_websocket/error.hpp"

namespace platform::websocket::detail {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// The TCP addresses of host (any family, the port given as a number), looked up on a thread
// of the calling executor's context, as Asio's resolver does. A failure reads "IO error: "
// and gai_strerror's text of getaddrinfo's result; Asio's resolver folds several results
// into one code of its own and words it differently. It cannot be cancelled: a lookup under
// way ends on its own.
boost::asio::awaitable<std::expected<Endpoints, Error>> resolve(const std::string& host,
                                                                std::uint16_t port);

}  // namespace platform::websocket::detail
