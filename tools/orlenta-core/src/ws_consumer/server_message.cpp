#include "orlenta_core/server_message.hpp"

namespace orlenta::core {

std::expected<ServerMessage, platform::json::Error> ServerMessage::from_json(
    std::string_view text) {
  return platform::json::from_json<ServerMessage>(text);
}

}  // namespace orlenta::core
