// Feeds arbitrary texts to the WebSocket URL reader and the TLS server name check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform_websocket/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto url = platform::websocket::parse_url(text)) {
    [[maybe_unused]] const auto port = url->effective_port();
    [[maybe_unused]] const bool named = platform::websocket::valid_server_name(url->host);
  }
  [[maybe_unused]] const bool named = platform::websocket::valid_server_name(text);
  return 0;
}
