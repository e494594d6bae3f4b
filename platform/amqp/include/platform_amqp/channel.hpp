// One AMQP channel: the methods the system sends, each awaited from a coroutine.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform_amqp/error.hpp"
#include "platform_amqp/field_table.hpp"

namespace platform::amqp {

namespace detail {
struct ChannelHandle;
}

class Consumer;

enum class ChannelStatus { Open, Closing, Closed };

struct ExchangeDeclareOptions {
  bool passive = false;
  bool durable = false;
  bool auto_delete = false;
  bool internal = false;
};

struct QueueDeclareOptions {
  bool passive = false;
  bool durable = false;
  bool exclusive = false;
  bool auto_delete = false;
};

struct QueueDeleteOptions {
  bool if_unused = false;
  bool if_empty = false;
};

struct ConsumeOptions {
  bool no_local = false;
  bool no_ack = false;
  bool exclusive = false;
};

struct PublishOptions {
  // Constructors (no aggregate): see FieldTable.
  PublishOptions() = default;
  explicit PublishOptions(std::string content_type, bool persistent = false)
      : content_type(std::move(content_type)), persistent(persistent) {}

  std::string content_type;  // empty: not sent
  bool persistent = false;   // delivery mode 2
};

// What queue.declare-ok reports.
struct QueueInfo {
  std::string name;
  std::uint32_t message_count = 0;
  std::uint32_t consumer_count = 0;
};

// A shared handle: copies refer to the same channel, which is closed at the broker when the
// last copy (or the last consumer or delivery acknowledger made from it) is released. Every
// method waits for the broker's reply (no-wait is never used); a refusal closes the channel
// and comes back as an error carrying the broker's reply code, its name and its text.
class Channel {
 public:
  std::uint16_t id() const;
  ChannelStatus status() const;
  // Open and on a connected connection.
  bool is_connected() const;

  boost::asio::awaitable<std::expected<void, Error>> exchange_declare(
      std::string name, std::string type, ExchangeDeclareOptions options, FieldTable arguments);
  // For tests and tools that clean up after themselves.
  boost::asio::awaitable<std::expected<void, Error>> exchange_delete(std::string name);
  boost::asio::awaitable<std::expected<QueueInfo, Error>> queue_declare(std::string name,
                                                                        QueueDeclareOptions options,
                                                                        FieldTable arguments);
  boost::asio::awaitable<std::expected<void, Error>> queue_bind(std::string queue,
                                                                std::string exchange,
                                                                std::string routing_key,
                                                                FieldTable arguments);
  // Returns the number of messages deleted with the queue.
  boost::asio::awaitable<std::expected<std::uint32_t, Error>> queue_delete(
      std::string name, QueueDeleteOptions options);
  boost::asio::awaitable<std::expected<void, Error>> basic_qos(std::uint16_t prefetch_count,
                                                               bool global = false);
  // The consumer's deliveries arrive on this channel; they are acknowledged on it too.
  boost::asio::awaitable<std::expected<Consumer, Error>> basic_consume(std::string queue,
                                                                       std::string consumer_tag,
                                                                       ConsumeOptions options,
                                                                       FieldTable arguments);
  // For tests and the sample publisher; the program itself never publishes.
  boost::asio::awaitable<std::expected<void, Error>> basic_publish(std::string exchange,
                                                                   std::string routing_key,
                                                                   std::string body,
                                                                   PublishOptions options);
  // The same without arguments or options.
  boost::asio::awaitable<std::expected<void, Error>> exchange_declare(
      std::string name, std::string type, ExchangeDeclareOptions options) {
    return exchange_declare(std::move(name), std::move(type), options, FieldTable{});
  }
  boost::asio::awaitable<std::expected<QueueInfo, Error>> queue_declare(
      std::string name, QueueDeclareOptions options) {
    return queue_declare(std::move(name), options, FieldTable{});
  }
  boost::asio::awaitable<std::expected<void, Error>> queue_bind(std::string queue,
                                                                std::string exchange,
                                                                std::string routing_key) {
    return queue_bind(std::move(queue), std::move(exchange), std::move(routing_key), FieldTable{});
  }
  boost::asio::awaitable<std::expected<std::uint32_t, Error>> queue_delete(std::string name) {
    return queue_delete(std::move(name), QueueDeleteOptions{});
  }
  boost::asio::awaitable<std::expected<Consumer, Error>> basic_consume(std::string queue,
                                                                       std::string consumer_tag);
  boost::asio::awaitable<std::expected<void, Error>> basic_publish(std::string exchange,
                                                                   std::string routing_key,
                                                                   std::string body) {
    return basic_publish(std::move(exchange), std::move(routing_key), std::move(body),
                         PublishOptions{});
  }

  // Closes now instead of with the last handle; closing a closed channel succeeds.
  boost::asio::awaitable<std::expected<void, Error>> close();

  // Why the channel is no longer open ("" while it is).
  std::string close_reason() const;

 private:
  friend class Connection;
  friend class Consumer;
  friend class Acker;
  explicit Channel(std::shared_ptr<detail::ChannelHandle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<detail::ChannelHandle> handle_;
};

}  // namespace platform::amqp
