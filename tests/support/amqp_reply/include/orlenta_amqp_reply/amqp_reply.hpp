// What a plain rabbitmq-c reply says: a text for error messages, and the broker's close code.
#pragma once

#include <amqp.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orlenta::amqp_reply {

std::string text_of(amqp_bytes_t bytes);

// "ok", the library's error, or "channel closed: 404 NOT_FOUND - ..." and the like.
std::string reply_text(const amqp_rpc_reply_t& reply);

// The reply code when the broker answered by closing the channel.
std::optional<std::uint16_t> channel_close_code(const amqp_rpc_reply_t& reply);

}  // namespace orlenta::amqp_reply
