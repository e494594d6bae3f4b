#include "broker_client.hpp"

#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <utility>
#include <vector>

#include "orlenta_amqp_reply/amqp_reply.hpp"

namespace orlenta::testing {
namespace {

using amqp_reply::reply_text;
using amqp_reply::text_of;

// The "reason" of the newest entry of the x-death header the broker adds on dead-lettering.
std::string death_reason(const amqp_basic_properties_t& properties) {
  if ((properties._flags & AMQP_BASIC_HEADERS_FLAG) == 0) return {};
  const amqp_table_t& headers = properties.headers;
  for (int i = 0; i < headers.num_entries; ++i) {
    const amqp_table_entry_t& entry = headers.entries[i];
    if (text_of(entry.key) != "x-death" || entry.value.kind != AMQP_FIELD_KIND_ARRAY) continue;
    const amqp_array_t& deaths = entry.value.value.array;
    if (deaths.num_entries == 0 || deaths.entries[0].kind != AMQP_FIELD_KIND_TABLE) return {};
    const amqp_table_t& death = deaths.entries[0].value.table;
    for (int j = 0; j < death.num_entries; ++j) {
      const amqp_table_entry_t& field = death.entries[j];
      if (text_of(field.key) == "reason" &&
          (field.value.kind == AMQP_FIELD_KIND_UTF8 || field.value.kind == AMQP_FIELD_KIND_BYTES)) {
        return text_of(field.value.value.bytes);
      }
    }
  }
  return {};
}

}  // namespace

std::expected<BrokerClient, std::string> BrokerClient::connect(const std::string& url) {
  std::vector<char> writable(url.begin(), url.end());
  writable.push_back('\0');
  amqp_connection_info info{};
  if (amqp_parse_url(writable.data(), &info) != AMQP_STATUS_OK) {
    return std::unexpected("bad broker URL: " + url);
  }
  amqp_connection_state_t connection = amqp_new_connection();
  BrokerClient client(connection);
  amqp_socket_t* socket = amqp_tcp_socket_new(connection);
  if (socket == nullptr) return std::unexpected(std::string("no socket"));
  timeval timeout{10, 0};
  if (const int status = amqp_socket_open_noblock(socket, info.host, info.port, &timeout);
      status != AMQP_STATUS_OK) {
    return std::unexpected(std::string("connect: ") + amqp_error_string2(status));
  }
  const amqp_rpc_reply_t login = amqp_login(connection, info.vhost, 0, 131072, 0,
                                            AMQP_SASL_METHOD_PLAIN, info.user, info.password);
  if (login.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected("login: " + reply_text(login));
  }
  if (auto opened = client.open_channel(); !opened) return std::unexpected(opened.error());
  return client;
}

BrokerClient::BrokerClient(BrokerClient&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), channel_(other.channel_) {}

std::expected<void, std::string> BrokerClient::open_channel() {
  ++channel_;
  amqp_channel_open(connection_, channel_);
  return check("channel.open");
}

BrokerClient::~BrokerClient() {
  if (connection_ != nullptr) amqp_destroy_connection(connection_);
}

std::expected<void, std::string> BrokerClient::check(std::string_view what) {
  const amqp_rpc_reply_t reply = amqp_get_rpc_reply(connection_);
  if (reply.reply_type == AMQP_RESPONSE_NORMAL) return {};
  return std::unexpected(std::string(what) + ": " + reply_text(reply));
}

std::expected<void, std::string> BrokerClient::declare_fanout(const std::string& exchange) {
  amqp_exchange_declare(connection_, channel_, amqp_cstring_bytes(exchange.c_str()),
                        amqp_cstring_bytes("fanout"), 0, 1, 0, 0, amqp_empty_table);
  return check("exchange.declare");
}

std::expected<void, std::string> BrokerClient::publish(const std::string& exchange,
                                                       std::string_view body) {
  const amqp_bytes_t bytes{body.size(), const_cast<char*>(body.data())};
  const int status = amqp_basic_publish(connection_, channel_, amqp_cstring_bytes(exchange.c_str()),
                                        amqp_empty_bytes, 0, 0, nullptr, bytes);
  if (status != AMQP_STATUS_OK) {
    return std::unexpected(std::string("basic.publish: ") + amqp_error_string2(status));
  }
  return {};
}

std::expected<std::optional<BrokerClient::QueueState>, std::string> BrokerClient::queue_state(
    const std::string& queue) {
  const amqp_queue_declare_ok_t* ok = amqp_queue_declare(
      connection_, channel_, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0, amqp_empty_table);
  const amqp_rpc_reply_t reply = amqp_get_rpc_reply(connection_);
  if (reply.reply_type == AMQP_RESPONSE_NORMAL) {
    return std::optional<QueueState>(QueueState{ok->message_count, ok->consumer_count});
  }
  if (amqp_reply::channel_close_code(reply) != AMQP_NOT_FOUND) {
    return std::unexpected("queue.declare: " + reply_text(reply));
  }
  // The broker closed the channel: answer it, then go on with a new one.
  amqp_channel_close_ok_t close_ok{};
  amqp_send_method(connection_, channel_, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
  if (auto opened = open_channel(); !opened) return std::unexpected(opened.error());
  return std::optional<QueueState>();
}

std::expected<void, std::string> BrokerClient::consume(const std::string& queue) {
  amqp_basic_consume(connection_, channel_, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0,
                     1, 0, amqp_empty_table);
  return check("basic.consume");
}

std::expected<std::optional<BrokerClient::Message>, std::string> BrokerClient::next(
    std::chrono::milliseconds timeout) {
  if (!amqp_frames_enqueued(connection_) && !amqp_data_in_buffer(connection_)) {
    amqp_maybe_release_buffers(connection_);
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  amqp_envelope_t envelope{};
  const amqp_rpc_reply_t reply = amqp_consume_message(connection_, &envelope, &wait, 0);
  if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
      reply.library_error == AMQP_STATUS_TIMEOUT) {
    return std::optional<Message>();
  }
  if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected("basic.deliver: " + reply_text(reply));
  }
  Message message{text_of(envelope.message.body), death_reason(envelope.message.properties)};
  amqp_destroy_envelope(&envelope);
  return std::optional<Message>(std::move(message));
}

std::expected<void, std::string> BrokerClient::close() {
  if (const auto reply = amqp_channel_close(connection_, channel_, AMQP_REPLY_SUCCESS);
      reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected("channel.close: " + reply_text(reply));
  }
  if (const auto reply = amqp_connection_close(connection_, AMQP_REPLY_SUCCESS);
      reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected("connection.close: " + reply_text(reply));
  }
  return {};
}

}  // namespace orlenta::testing
