#include "orlenta_amqp_reply/amqp_reply.hpp"

namespace orlenta::amqp_reply {

std::string text_of(amqp_bytes_t bytes) {
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

std::string reply_text(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "ok";
    case AMQP_RESPONSE_NONE:
      return "no reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
        return "channel closed: " + std::to_string(close->reply_code) + " " +
               text_of(close->reply_text);
      }
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
        return "connection closed: " + std::to_string(close->reply_code) + " " +
               text_of(close->reply_text);
      }
      return "unexpected server method";
  }
  return "unknown reply";
}

std::optional<std::uint16_t> channel_close_code(const amqp_rpc_reply_t& reply) {
  if (reply.reply_type != AMQP_RESPONSE_SERVER_EXCEPTION ||
      reply.reply.id != AMQP_CHANNEL_CLOSE_METHOD) {
    return std::nullopt;
  }
  return static_cast<const amqp_channel_close_t*>(reply.reply.decoded)->reply_code;
}

}  // namespace orlenta::amqp_reply
