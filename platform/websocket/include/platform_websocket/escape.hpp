// Makes text from the network safe for a log line or a terminal.
#pragma once

#include <string>
#include <string_view>

namespace platform::websocket {

// Escapes the control characters of text: "\n", "\r" and "\t" by name, every other C0
// control, DEL and the C1 controls as "\u{1b}" (hexadecimal code point), and bytes that are
// not UTF-8 as "\xff". Everything else, backslashes included, is kept as it is
// (platform::text::escaped).
std::string escape_control(std::string_view text);

}  // namespace platform::websocket
