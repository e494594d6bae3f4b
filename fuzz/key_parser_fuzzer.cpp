// Feeds arbitrary terminal input to the key parser, split into reads at points the input
// chooses, then flushes it as when the escape timeout passes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform_terminal/key_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read length (1 to 16 bytes, or 0 for everything in one read).
  const std::size_t chunk = data[0] % 17;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::terminal::KeyParser parser;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t n = chunk == 0 ? input.size() - at : std::min(chunk, input.size() - at);
    [[maybe_unused]] const auto keys = parser.feed(input.substr(at, n));
    at += n;
  }
  [[maybe_unused]] const auto rest = parser.flush();
  if (parser.pending()) __builtin_trap();  // flush() decides everything that was pending
  return 0;
}
