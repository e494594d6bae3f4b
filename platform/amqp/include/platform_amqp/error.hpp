// The AMQP layer's error value: what failed, with the broker's reply code and text when it refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform::amqp {

enum class ErrorKind {
  InvalidUri,        // the URI could not be read
  InvalidArgument,   // a request the protocol cannot carry (nothing was sent)
  ConnectFailed,     // TCP, TLS or the AMQP handshake failed
  ConnectionClosed,  // the broker closed the connection (connection.close)
  ConnectionLost,    // the socket failed, a heartbeat or a reply did not come in time
  ChannelClosed,     // the channel was closed, by the broker or by us
  Internal,          // the layer itself failed (for example out of memory)
};

class Error {
 public:
  Error(ErrorKind kind, std::string message, std::uint16_t reply_code = 0)
      : kind_(kind), reply_code_(reply_code), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  // The broker's reply code when the broker refused or closed; 0 otherwise.
  std::uint16_t reply_code() const { return reply_code_; }
  // The display text.
  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::uint16_t reply_code_;
  std::string message_;
};

// The AMQP 0-9-1 name of a reply code ("NOT_FOUND" for 404), or "" for a code it does not define.
std::string_view reply_code_name(std::uint16_t code);

// "404 NOT_FOUND - no queue 'q' in vhost '/'": the code, its name and the broker's text, with
// the name added when the text does not begin with it and control characters replaced by '?'.
std::string describe_reply(std::uint16_t code, std::string_view text);

}  // namespace platform::amqp

template <>
struct fmt::formatter<platform::amqp::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::amqp::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
