/*
 * Builds the pool and keeps its connection and slot channels usable. create opens one connection
 * and channel_count channels. Every later channel request goes through get_healthy_channel, which
 * picks a slot round robin, uses that slot's channel only as a health mark and replaces it when
 * closed, and through create_channel_internal, which reconnects via reconnect_if_needed when the
 * connection is down and then opens a fresh channel. Both health checks first look under a shared
 * lock, then recheck under an exclusive lock before replacing, so concurrent callers replace a
 * dead channel or connection only once.
 */
#include <spdlog/spdlog.h>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "errors.hpp"
#include "quorbinet_common/rabbitmq.hpp"

namespace quorbinet::common {

using detail::rabbitmq_error;
using platform::amqp::Connection;

namespace {

// A caller that stopped waiting (Asio cancellation) must find nothing swapped: the channel
// and connection waits cannot be interrupted, so look before each swap.
boost::asio::awaitable<void> throw_if_abandoned() {
  // The current coroutine's cancellation state; any cancellation type other than none counts as
  // abandoned.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    // Throwing rather than returning an error unwinds the caller before the swap, so the newly
    // opened replacement is destroyed with the local instead of being stored.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace

// Private; create is the only way to build a pool, which guarantees the shared_ptr ownership that
// shared_from_this needs.
RabbitMQPool::RabbitMQPool(PoolConfig config, Connection connection, std::vector<Channel> channels)
    : config_(std::move(config)), connection_(std::move(connection)) {
  channels_.reserve(channels.size());
  for (auto& channel : channels)
    channels_.push_back(std::make_unique<Slot>(std::move(channel)));
}

RabbitMQPool::Result<std::shared_ptr<RabbitMQPool>> RabbitMQPool::create(PoolConfig config) {
  // Zero slots would make next_channel_index take a remainder by zero.
  if (config.channel_count == 0) {
    co_return rabbitmq_error("Invalid pool settings: channel_count must be at least 1");
  }
  // The password is masked before the URL reaches the log.
  spdlog::info("Connecting to RabbitMQ: {}", mask_url_password(config.url));
  auto connection = co_await Connection::open(config.url);
  if (!connection) {
    co_return rabbitmq_error(fmt::format("Failed to connect: {}", connection.error().message()));
  }
  spdlog::info("Connected to RabbitMQ");

  std::vector<Channel> channels;
  channels.reserve(config.channel_count);
  for (std::size_t i = 0; i < config.channel_count; ++i) {
    auto channel = co_await connection->create_channel();
    if (!channel) {
      // What was opened so far goes with `channels` and `connection`.
      co_return rabbitmq_error(
          fmt::format("Failed to create channel {}: {}", i, channel.error().message()));
    }
    spdlog::debug("Created channel {}", i);
    channels.push_back(std::move(*channel));
  }
  // Plain new is used because make_shared cannot reach the private constructor.
  co_return std::shared_ptr<RabbitMQPool>(
      new RabbitMQPool(std::move(config), std::move(*connection), std::move(channels)));
}

std::size_t RabbitMQPool::next_channel_index() {
  // With 3 slots, counter values 0, 1, 2, 3 give slots 0, 1, 2, 0; the unsigned counter wraps on
  // overflow and keeps cycling.
  return channel_counter_.fetch_add(1, std::memory_order_seq_cst) % channels_.size();
}

RabbitMQPool::Result<RabbitMQPool::Channel> RabbitMQPool::get_healthy_channel() {
  const auto self = shared_from_this();
  const std::size_t index = next_channel_index();
  Slot& slot = *channels_[index];
  {
    // Many callers can check the same slot at once under the shared lock; the caller still
    // receives a newly opened channel, not the slot's own.
    auto read = co_await slot.lock.lock_shared();
    if (slot.channel.is_connected()) co_return co_await create_channel_internal();
  }
  // The shared guard was released at the end of the block above, before the exclusive lock is
  // awaited.
  auto write = co_await slot.lock.lock();
  // Another caller may have replaced it while we waited for the write lock.
  if (slot.channel.is_connected()) co_return co_await create_channel_internal();

  // The replacement is opened while the slot's write lock is held, so other callers of this slot
  // wait; this is the slot-then-connection lock order.
  auto replacement = co_await create_channel_internal();
  if (!replacement) {
    co_return rabbitmq_error(fmt::format("Failed to create replacement channel for slot {}: {}",
                                         index, replacement.error().message()));
  }
  co_await throw_if_abandoned();
  spdlog::warn("Replaced closed channel in pool slot {} with new channel", index);
  slot.channel = std::move(*replacement);
  // The caller receives yet another new channel; the slot keeps the replacement.
  co_return co_await create_channel_internal();
}

RabbitMQPool::Result<RabbitMQPool::Channel> RabbitMQPool::create_channel_internal() {
  const auto self = shared_from_this();
  auto reconnected = co_await reconnect_if_needed();
  if (!reconnected) co_return std::unexpected(std::move(reconnected.error()));
  auto read = co_await connection_lock_.lock_shared();
  auto channel = co_await connection_.create_channel();
  // Released right after the open, so the returned channel is never tied to the connection lock.
  read.unlock();
  if (!channel) {
    co_return rabbitmq_error(
        fmt::format("Failed to create channel: {}", channel.error().message()));
  }
  co_return std::move(*channel);
}

RabbitMQPool::Result<void> RabbitMQPool::reconnect_if_needed() {
  const auto self = shared_from_this();
  {
    auto read = co_await connection_lock_.lock_shared();
    // Fast path: a live connection needs no write lock.
    if (connection_.is_connected()) co_return std::expected<void, QuorbinetError>();
  }
  auto write = co_await connection_lock_.lock();
  // Another caller may have reconnected while we waited for the write lock.
  if (connection_.is_connected()) co_return std::expected<void, QuorbinetError>();

  spdlog::warn("RabbitMQ connection is dead, attempting to reconnect...");
  // Reconnects with the same URL the pool was created with.
  auto connection = co_await Connection::open(config_.url);
  if (!connection) {
    co_return rabbitmq_error(
        fmt::format("Failed to reconnect to RabbitMQ: {}", connection.error().message()));
  }
  co_await throw_if_abandoned();
  connection_ = std::move(*connection);
  spdlog::info("Successfully reconnected to RabbitMQ");
  co_return std::expected<void, QuorbinetError>();
}

}  // namespace quorbinet::common
