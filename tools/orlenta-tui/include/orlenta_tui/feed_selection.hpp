// Which feed runs: the WebSocket URL and API key settled from the command line and the
// configuration, and the banner's connection line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orlenta_core/config.hpp"
#include "orlenta_tui/args.hpp"

namespace orlenta::tui {

struct FeedChoice {
  std::optional<std::string> websocket_url;  // with the key appended; absent: the broker feed
  std::optional<std::string> api_key;
};

// The command line wins over the configuration; a given empty value is still given. A
// non-empty key is appended as "?api_key=" or, when the URL has a "?", "&api_key=".
FeedChoice settle_feed(const Args& args, const core::ConnectionConfig& connection);

// "Connection: RabbitMQ (...)" or "Connection: WebSocket (...)", credentials masked.
std::string connection_line(const FeedChoice& feed, std::string_view broker_url);

}  // namespace orlenta::tui
