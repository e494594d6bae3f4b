// Test hook: connecting with other roots than the built-in ones.
#pragma once

#include <string>
#include <string_view>

#include "platform_websocket/connection.hpp"

namespace platform::websocket::testing {

// Like connect(), but wss trusts only the certificates of roots_pem instead of the
// built-in roots. For tests against a server with a certificate made on the spot.
boost::asio::awaitable<std::expected<Connection, Error>> connect_trusting(
    std::string_view url, std::string roots_pem, ConnectOptions options = {});

}  // namespace platform::websocket::testing
