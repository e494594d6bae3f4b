#include "amqp_admin.hpp"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "orlenta_amqp_reply/amqp_reply.hpp"

namespace orlenta::bench {

namespace {

using amqp_reply::reply_text;

// Channel 1 publishes and declares; channel 2 only probes, since a passive declaration of a
// missing queue closes the channel it ran on.
constexpr amqp_channel_t WORK = 1;
constexpr amqp_channel_t PROBE = 2;

// What the program gives its queue and dead-letter queue.
constexpr std::int64_t MESSAGE_TTL_MS = 5000;
constexpr std::int64_t DLQ_TTL_MS = 60000;

amqp_bytes_t bytes_of(std::string_view text) {
  return amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
}

// Queue arguments the way the program sends them.
class Arguments {
 public:
  Arguments& add(std::string key, std::string value) {
    keys_.push_back(std::move(key));
    texts_.push_back(std::move(value));
    amqp_table_entry_t entry{};
    entry.value.kind = AMQP_FIELD_KIND_UTF8;
    entries_.push_back(entry);
    text_of_.push_back(texts_.size() - 1);
    return *this;
  }
  Arguments& add(std::string key, std::int64_t value) {
    keys_.push_back(std::move(key));
    amqp_table_entry_t entry{};
    entry.value.kind = AMQP_FIELD_KIND_I64;
    entry.value.value.i64 = value;
    entries_.push_back(entry);
    text_of_.push_back(SIZE_MAX);
    return *this;
  }
  amqp_table_t table() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      entries_[i].key = bytes_of(keys_[i]);
      if (text_of_[i] != SIZE_MAX) entries_[i].value.value.bytes = bytes_of(texts_[text_of_[i]]);
    }
    return amqp_table_t{static_cast<int>(entries_.size()), entries_.data()};
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> texts_;
  std::vector<std::size_t> text_of_;
  std::vector<amqp_table_entry_t> entries_;
};

}  // namespace

std::expected<BrokerAdmin, std::string> BrokerAdmin::connect(const BrokerTarget& target) {
  amqp_connection_state_t conn = amqp_new_connection();
  BrokerAdmin admin(conn);
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (socket == nullptr) return std::unexpected("cannot create a socket");
  if (const int status = amqp_socket_open(socket, target.host.c_str(), target.port);
      status != AMQP_STATUS_OK) {
    return std::unexpected(fmt::format("cannot connect to {}:{}: {}", target.host, target.port,
                                       amqp_error_string2(status)));
  }
  const amqp_rpc_reply_t login =
      amqp_login(conn, target.vhost.c_str(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN,
                 target.user.c_str(), target.password.c_str());
  if (login.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected("login refused: " + reply_text(login));
  }
  amqp_channel_open(conn, WORK);
  if (const auto reply = amqp_get_rpc_reply(conn); reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected("channel.open refused: " + reply_text(reply));
  }
  if (auto probe = admin.reopen_probe_channel(); !probe) return std::unexpected(probe.error());
  return admin;
}

BrokerAdmin::BrokerAdmin(BrokerAdmin&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), probe_open_(other.probe_open_) {}

BrokerAdmin::~BrokerAdmin() {
  if (conn_ == nullptr) return;
  amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn_);
}

std::expected<void, std::string> BrokerAdmin::reopen_probe_channel() {
  amqp_channel_open(conn_, PROBE);
  const auto reply = amqp_get_rpc_reply(conn_);
  probe_open_ = reply.reply_type == AMQP_RESPONSE_NORMAL;
  if (!probe_open_) return std::unexpected("channel.open refused: " + reply_text(reply));
  return {};
}

std::expected<std::optional<QueueCounts>, std::string> BrokerAdmin::inspect(
    const std::string& queue) {
  if (!probe_open_) {
    if (auto opened = reopen_probe_channel(); !opened) return std::unexpected(opened.error());
  }
  const amqp_queue_declare_ok_t* ok =
      amqp_queue_declare(conn_, PROBE, bytes_of(queue), 1, 0, 0, 0, amqp_empty_table);
  const auto reply = amqp_get_rpc_reply(conn_);
  if (reply.reply_type == AMQP_RESPONSE_NORMAL && ok != nullptr) {
    return QueueCounts{ok->message_count, ok->consumer_count};
  }
  if (const auto code = amqp_reply::channel_close_code(reply)) {
    // The library does not answer the broker's close itself.
    amqp_channel_close_ok_t close_ok{};
    amqp_send_method(conn_, PROBE, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
    probe_open_ = false;
    if (*code == AMQP_NOT_FOUND) return std::optional<QueueCounts>();
  }
  return std::unexpected(fmt::format("passive declare of {}: {}", queue, reply_text(reply)));
}

std::expected<void, std::string> BrokerAdmin::declare_program_like_queue(const std::string& queue) {
  const std::string dlq = queue + ".dlq";
  Arguments arguments;
  arguments.add("x-dead-letter-exchange", std::string())
      .add("x-dead-letter-routing-key", dlq)
      .add("x-message-ttl", MESSAGE_TTL_MS);
  amqp_queue_declare(conn_, WORK, bytes_of(queue), 0, 0, 0, 0, arguments.table());
  if (const auto reply = amqp_get_rpc_reply(conn_); reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected(fmt::format("declare {}: {}", queue, reply_text(reply)));
  }
  Arguments dlq_arguments;
  dlq_arguments.add("x-message-ttl", DLQ_TTL_MS);
  amqp_queue_declare(conn_, WORK, bytes_of(dlq), 0, 0, 0, 0, dlq_arguments.table());
  if (const auto reply = amqp_get_rpc_reply(conn_); reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected(fmt::format("declare {}: {}", dlq, reply_text(reply)));
  }
  return {};
}

std::expected<void, std::string> BrokerAdmin::delete_queue(const std::string& queue) {
  amqp_queue_delete(conn_, WORK, bytes_of(queue), 0, 0);
  if (const auto reply = amqp_get_rpc_reply(conn_); reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return std::unexpected(fmt::format("delete {}: {}", queue, reply_text(reply)));
  }
  return {};
}

std::expected<void, std::string> BrokerAdmin::publish(const std::string& queue,
                                                      std::string_view body) {
  const int status = amqp_basic_publish(conn_, WORK, amqp_empty_bytes, bytes_of(queue), 0, 0,
                                        nullptr, bytes_of(body));
  if (status != AMQP_STATUS_OK) {
    return std::unexpected(fmt::format("publish: {}", amqp_error_string2(status)));
  }
  return {};
}

}  // namespace orlenta::bench
