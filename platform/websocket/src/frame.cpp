/*
 * Formats an optional close frame as debug text, naming the close code by its RFC 6455 meaning or
 * its range and quoting the reason with quotes, backslashes and control characters escaped.
 */
#include "platform_websocket/frame.hpp"

#include <fmt/format.h>

#include "platform_websocket/escape.hpp"

namespace platform::websocket {
namespace {

std::string code_name(std::uint16_t code) {
  switch (code) {
    case 1000:
      return "Normal";
    case 1001:
      return "Away";
    case 1002:
      return "Protocol";
    case 1003:
      return "Unsupported";
    case 1005:
      return "Status";
    case 1006:
      return "Abnormal";
    case 1007:
      return "Invalid";
    case 1008:
      return "Policy";
    case 1009:
      return "Size";
    case 1010:
      return "Extension";
    case 1011:
      return "Error";
    case 1012:
      return "Restart";
    case 1013:
      return "Again";
    case 1015:
      return "Tls";
    default:
      break;
  }
  // Unnamed codes go by range: 3500 gives "Iana(3500)"; 999, 1004 and 1014 fall through to
  // "Bad(...)".
  if (code >= 1016 && code <= 2999) return fmt::format("Reserved({})", code);
  if (code >= 3000 && code <= 3999) return fmt::format("Iana({})", code);
  if (code >= 4000 && code <= 4999) return fmt::format("Library({})", code);
  return fmt::format("Bad({})", code);
}

std::string quoted(std::string_view text) {
  std::string plain;
  for (char c : text) {
    // Quotes and backslashes get a backslash before escape_control handles control characters.
    if (c == '"' || c == '\\') plain += '\\';
    plain += c;
  }
  return "\"" + escape_control(plain) + "\"";
}

}  // namespace

std::string debug_text(const std::optional<CloseFrame>& close) {
  // Code 1000 with reason hi gives Some(CloseFrame { code: Normal, reason: "hi" }).
  if (!close) return "None";
  return fmt::format("Some(CloseFrame {{ code: {}, reason: {} }})", code_name(close->code),
                     quoted(close->reason));
}

}  // namespace platform::websocket
