/*
 * Gives QuorbinetError its display text, its cause and its debug form, each by visiting the held
 * variant with a set of lambdas merged by Overloaded. The display text is a fixed prefix per
 * variant followed by the payload text, or, for the three wrapping variants, by the wrapped
 * error's own message. The debug form names the variant and passes its payload through quoted,
 * which adds quotes and escapes. source returns a pointer into the held variant, so it stays valid
 * only while this error object lives and keeps that alternative.
 */
#include "quorbinet_common/error.hpp"

namespace quorbinet::common {

namespace {

// Merges the call operators of several lambdas into one visitor; the braced form used below relies
// on C++20 deduction for aggregates.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A text in quotes with the escapes of a debug string.
std::string quoted(std::string_view text) {
  // Escapes are added one character at a time, so the output is at least two characters longer
  // than the input, and one per escaped character more.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          // The doubled braces in the format string are literal braces; the double cast keeps a
          // negative char from widening to a huge value.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string QuorbinetError::message() const {
  // Every lambda concatenates a literal with a std::string, so all of them return std::string, as
  // std::visit requires of its branches.
  return std::visit(
      Overloaded{
          [](const ConfigError& e) { return "Configuration error: " + e.text; },
          [](const RabbitMQError& e) { return "RabbitMQ error: " + e.text; },
          [](const WebSocketError& e) { return "WebSocket error: " + e.text; },
          [](const SerializationError& e) { return "Serialization error: " + e.error.message(); },
          [](const TomlError& e) { return "TOML parse error: " + e.error.message(); },
          [](const IoError& e) { return "IO error: " + e.error.message(); },
          [](const AsyncError& e) { return "Async error: " + e.text; },
          [](const HealthCheckError& e) { return "Health check failed: " + e.text; },
          [](const ProcessingError& e) { return "Message processing error: " + e.text; },
          [](const ChannelError& e) { return "Channel error: " + e.text; },
          [](const Other& e) { return "Unknown error: " + e.text; },
      },
      value_);
}

const StdError* QuorbinetError::source() const {
  // The explicit return type gives all branches the same type; the generic lambda catches the
  // eight text-only variants, and the returned pointers point into value_.
  return std::visit(Overloaded{
                        [](const SerializationError& e) -> const StdError* { return &e.error; },
                        [](const TomlError& e) -> const StdError* { return &e.error; },
                        [](const IoError& e) -> const StdError* { return &e.error; },
                        [](const auto&) -> const StdError* { return nullptr; },
                    },
                    value_);
}

std::string QuorbinetError::debug() const {
  return std::visit(
      Overloaded{
          [](const ConfigError& e) { return "ConfigError(" + quoted(e.text) + ")"; },
          [](const RabbitMQError& e) { return "RabbitMQError(" + quoted(e.text) + ")"; },
          [](const WebSocketError& e) { return "WebSocketError(" + quoted(e.text) + ")"; },
          [](const SerializationError& e) {
            return "SerializationError(JsonFailure(" + quoted(e.error.message()) + "))";
          },
          [](const TomlError& e) {
            return "TomlError(TomlFailure(" + quoted(e.error.message()) + "))";
          },
          [](const IoError& e) {
            // The code is shown as the error_code's integer value alone, without its category.
            return fmt::format("IoError(IoFailure {{ code: {}, message: {} }})",
                               e.error.code().value(), quoted(e.error.message()));
          },
          [](const AsyncError& e) { return "AsyncError(" + quoted(e.text) + ")"; },
          [](const HealthCheckError& e) { return "HealthCheckError(" + quoted(e.text) + ")"; },
          [](const ProcessingError& e) { return "ProcessingError(" + quoted(e.text) + ")"; },
          [](const ChannelError& e) { return "ChannelError(" + quoted(e.text) + ")"; },
          [](const Other& e) { return "Other(" + quoted(e.text) + ")"; },
      },
      value_);
}

}  // namespace quorbinet::common
