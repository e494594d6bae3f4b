// RabbitMQPool: the family's broker connection with round-robin channel slots, and the
// exchange, queue, binding and consuming operations built on it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform_amqp/channel.hpp"
#include "platform_amqp/connection.hpp"
#include "platform_amqp/consumer.hpp"
#include "platform_async/rw_lock.hpp"
#include "quorbinet_common/error.hpp"

namespace quorbinet::common {

// The only exchanges a queue may be bound to.
inline constexpr std::array<std::string_view, 14> KNOWN_EXCHANGES{
    "quorbinet.api.commands",
    "quorbinet.alerts",
    "quorbinet.alerts.enriched",
    "quorbinet.alerts.evaluated",
    "quorbinet.bars",
    "quorbinet.candles",
    "quorbinet.config.updates",
    "quorbinet.market-data",
    "quorbinet.news",
    "quorbinet.news.context",
    "quorbinet.pattern-alerts",
    "quorbinet.universe.updates",
    "quorbinet.volume-acceleration",
    "quorbinet.watchlist.commands",
};

// Exact, case-sensitive match against KNOWN_EXCHANGES.
bool is_known_exchange(std::string_view name);

// The URL with the password of its user information replaced by "***"; unchanged without one.
// The password is taken where the connection's URI reader takes it; in a URL that it refuses
// for an '@' after the host, everything from the user name's ':' to that '@' is replaced.
std::string mask_url_password(std::string_view url);

struct PoolConfig {
  // A constructor, so that the type is no aggregate (see platform::amqp::FieldTable).
  PoolConfig(std::string url, std::size_t channel_count)
      : url(std::move(url)), channel_count(channel_count) {}

  std::string url;            // amqp or amqps URI, used again on every reconnect
  std::size_t channel_count;  // number of channel slots; at least 1
};

// Shared by std::shared_ptr between its users; every operation may be called from any task.
// Locks are taken slot first, then connection, and are held across the waits for the broker.
class RabbitMQPool : public std::enable_shared_from_this<RabbitMQPool> {
 public:
  using Channel = platform::amqp::Channel;
  using Consumer = platform::amqp::Consumer;
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, QuorbinetError>>;

  // Connects and opens the slot channels. (`new` in the family's other languages.)
  static Result<std::shared_ptr<RabbitMQPool>> create(PoolConfig config);

  const PoolConfig& config() const { return config_; }

  // The next slot, round robin; lock-free.
  std::size_t next_channel_index();
  // A newly opened channel, after checking (and if need be replacing) the next slot's channel.
  Result<Channel> get_healthy_channel();
  // A newly opened channel on the current connection, reconnecting first if it is dead.
  Result<Channel> create_channel_internal();
  Result<void> reconnect_if_needed();

  // A durable fanout exchange.
  Result<void> setup_fanout_exchange(std::string exchange);
  // Only for KNOWN_EXCHANGES; declares the exchange, then binds with the routing key "".
  Result<void> bind_queue_to_exchange(std::string queue, std::string exchange);
  // The queue dead-letters to `dlq` through the default exchange; a queue or dead-letter queue
  // that exists with other arguments is deleted and declared again.
  Result<void> setup_queues_with_message_ttl(std::string queue, std::string dlq,
                                             std::uint64_t dlq_ttl_ms,
                                             std::uint64_t message_ttl_ms);

  // The first of "{exchange}.{base}", "{exchange}.{base}-1", ... that no one consumes from, set
  // up and bound; returns its name.
  Result<std::string> setup_fanout_with_unique_queue_ttl(std::string exchange,
                                                         std::string base_name,
                                                         std::uint64_t dlq_ttl_ms,
                                                         std::uint64_t message_ttl_ms,
                                                         std::uint32_t max_attempts);
  // Consumes on a channel of its own, which lives as long as the consumer.
  Result<Consumer> consume(std::string queue, std::string consumer_tag,
                           std::uint16_t prefetch_count);
  // Binds again, declaring the exchange anew when the broker reports it missing.
  Result<void> ensure_fanout_binding(std::string queue, std::string exchange);

 private:
  friend class RabbitMQPoolTestPeer;

  struct Slot {
    explicit Slot(Channel channel) : channel(std::move(channel)) {}
    platform::async::RwLock lock;
    Channel channel;  // guarded by lock; only a health mark, never handed out
  };

  RabbitMQPool(PoolConfig config, platform::amqp::Connection connection,
               std::vector<Channel> channels);

  const PoolConfig config_;
  std::vector<std::unique_ptr<Slot>> channels_;
  platform::async::RwLock connection_lock_;
  platform::amqp::Connection connection_;  // guarded by connection_lock_
  std::atomic<std::size_t> channel_counter_{0};
};

}  // namespace quorbinet::common
