// Feeds arbitrary frame texts to the server message reader; it must answer with a message or
// an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orlenta_core/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  [[maybe_unused]] const auto message = orlenta::core::ServerMessage::from_json(text);
  return 0;
}
