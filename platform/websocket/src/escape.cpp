/*
 * Escapes control characters through platform::text::escaped.
 */
#include "platform_websocket/escape.hpp"

#include "platform_text/utf8.hpp"

namespace platform::websocket {

std::string escape_control(std::string_view text) {
  return platform::text::escaped(text);
}

}  // namespace platform::websocket
