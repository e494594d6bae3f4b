// Reading a ws or wss URL into what the client connects to.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform_websocket/error.hpp"

namespace platform::websocket {

struct Url {
  std::string scheme;                 // as written: "ws" and "wss" are the only ones served
  std::string host;                   // an IPv6 address without its brackets
  std::optional<std::uint16_t> port;  // the explicit port, if any
  std::string host_header;            // host and port as written, for the Host header
  std::string target;                 // path and query ("/" when the URL has neither)

  // The explicit port, else 80 for "ws" and 443 for "wss"; none for other schemes.
  std::optional<std::uint16_t> effective_port() const;

  bool operator==(const Url&) const = default;
};

// Reads text as a URI (scheme "://" authority, then path and query; a fragment is
// dropped). Refuses what is no valid URI ("HTTP format error: {}", e.g. "empty string",
// "invalid uri character", "invalid authority", "invalid port", "invalid format"), text
// without authority ("URL error: No host name in the URL") and an empty host
// ("URL error: URL contains empty host name"). The scheme is not checked here.
std::expected<Url, Error> parse_url(std::string_view text);

// Whether host may name a TLS server: an IP address or a well-formed DNS name.
bool valid_server_name(std::string_view host);

}  // namespace platform::websocket
