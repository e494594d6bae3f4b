/*
 * Picks and prepares the queue a fanout consumer reads from, starts consumers, and repairs
 * bindings. setup_fanout_with_unique_queue_ttl declares the exchange, then walks the candidate
 * names, probing each with a passive declare: a name with no consumers is reused, a missing name
 * is created, and a consumed name moves on to the next suffix. The chosen queue then goes through
 * setup_queues_with_message_ttl and bind_queue_to_exchange. consume and ensure_fanout_binding work
 * on channels from the pool's own channel calls.
 */
#include <optional>

#include <spdlog/spdlog.h>

#include "errors.hpp"
#include "quorbinet_common/rabbitmq.hpp"

namespace quorbinet::common {

using detail::rabbitmq_error;
using platform::amqp::QueueDeclareOptions;
using Done = std::expected<void, QuorbinetError>;

namespace {

// A plain substring test; broker refusals are told apart only by their text.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

RabbitMQPool::Result<std::string> RabbitMQPool::setup_fanout_with_unique_queue_ttl(
    std::string exchange, std::string base_name, std::uint64_t dlq_ttl_ms,
    std::uint64_t message_ttl_ms, std::uint32_t max_attempts) {
  const auto self = shared_from_this();
  auto declared = co_await setup_fanout_exchange(exchange);
  if (!declared) co_return std::unexpected(std::move(declared.error()));

  // No suffix on the first try, so with exchange "quorbinet.news" and base "ctx" the probes go
  // quorbinet.news.ctx, then quorbinet.news.ctx-1, and so on, each with its ".dlq" partner.
  std::optional<std::uint32_t> suffix;
  std::uint32_t attempt = 0;
  for (;;) {
    const std::string candidate = suffix ? fmt::format("{}-{}", base_name, *suffix) : base_name;
    const std::string queue = fmt::format("{}.{}", exchange, candidate);
    const std::string dlq = fmt::format("{}.dlq", queue);

    auto channel = co_await get_healthy_channel();
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    // Passive: creates nothing, only reports whether the queue exists and who consumes it.
    auto existing = co_await channel->queue_declare(queue, QueueDeclareOptions{.passive = true});
    // An existing queue without consumers is reused; setup runs again so its arguments match,
    // deleting and redeclaring it if they differ.
    if (existing && existing->consumer_count == 0) {
      spdlog::info(
          "Found available queue '{}' (exists, {} consumers) - ensuring queue/DLQ config is "
          "current",
          queue, existing->consumer_count);
      auto set_up = co_await setup_queues_with_message_ttl(queue, dlq, dlq_ttl_ms, message_ttl_ms);
      if (!set_up) co_return std::unexpected(std::move(set_up.error()));
      auto bound = co_await bind_queue_to_exchange(queue, exchange);
      if (!bound) co_return std::unexpected(std::move(bound.error()));
      co_return queue;
    }
    if (existing) {
      spdlog::debug("Queue '{}' has {} active consumers, trying next", queue,
                    existing->consumer_count);
      // Only consumed names are counted. With max_attempts 3, base, base-1 and base-2 are probed,
      // and the third consumed one gives attempt 3 and the error; with 0 or 1, only the first name
      // is probed.
      suffix = suffix ? *suffix + 1 : 1;
      ++attempt;
      if (attempt >= max_attempts) {
        co_return rabbitmq_error(
            fmt::format("Could not find available queue after {} attempts (base: {})", max_attempts,
                        base_name));
      }
      continue;
    }
    // The broker closed the channel after refusing; it is only released.
    const std::string& text = existing.error().message();
    // Any refusal other than NOT_FOUND ends the search without trying further names.
    if (!contains(text, "NOT_FOUND")) {
      co_return rabbitmq_error(fmt::format("Failed to check queue '{}': {}", queue, text));
    }
    // A missing name is created along with its dead-letter queue, then bound.
    auto set_up = co_await setup_queues_with_message_ttl(queue, dlq, dlq_ttl_ms, message_ttl_ms);
    if (!set_up) co_return std::unexpected(std::move(set_up.error()));
    auto bound = co_await bind_queue_to_exchange(queue, exchange);
    if (!bound) co_return std::unexpected(std::move(bound.error()));
    spdlog::info("Created new queue '{}' for consumer '{}' (message TTL: {}ms)", queue, candidate,
                 message_ttl_ms);
    co_return queue;
  }
}

RabbitMQPool::Result<RabbitMQPool::Consumer> RabbitMQPool::consume(std::string queue,
                                                                   std::string consumer_tag,
                                                                   std::uint16_t prefetch_count) {
  const auto self = shared_from_this();
  // The consumer gets a channel of its own, not a slot check, so its QoS affects no other user.
  auto channel = co_await create_channel_internal();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  // With global false, the prefetch limit applies to consumers on this channel rather than to the
  // whole channel.
  auto qos = co_await channel->basic_qos(prefetch_count, false);
  if (!qos) co_return rabbitmq_error(fmt::format("Failed to set QoS: {}", qos.error().message()));
  auto consumer = co_await channel->basic_consume(queue, consumer_tag);
  if (!consumer) {
    co_return rabbitmq_error(
        fmt::format("Failed to start consuming: {}", consumer.error().message()));
  }
  spdlog::info("Started consuming from queue: {} (prefetch: {})", queue, prefetch_count);
  co_return std::move(*consumer);
}

RabbitMQPool::Result<void> RabbitMQPool::ensure_fanout_binding(std::string queue,
                                                               std::string exchange) {
  const auto self = shared_from_this();
  auto channel = co_await get_healthy_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto bound = co_await channel->queue_bind(queue, exchange, "");
  if (bound) {
    spdlog::debug("Verified binding: queue {} -> exchange {}", queue, exchange);
    co_return Done();
  }
  const std::string& text = bound.error().message();
  // Either text counts as a missing exchange; any other refusal is returned as it is.
  if (!contains(text, "NOT_FOUND") && !contains(text, "no exchange")) {
    co_return rabbitmq_error(
        fmt::format("Failed to bind queue {} to exchange {}: {}", queue, exchange, text));
  }
  spdlog::info("Exchange {} not found while binding queue {}, re-creating exchange", exchange,
               queue);
  // This calls setup_fanout_exchange directly, so no whitelist check applies on this path.
  auto declared = co_await setup_fanout_exchange(exchange);
  if (!declared) co_return std::unexpected(std::move(declared.error()));
  // The refusal closed the first channel.
  auto second = co_await get_healthy_channel();
  if (!second) co_return std::unexpected(std::move(second.error()));
  // Only one retry; a second refusal ends the call.
  auto rebound = co_await second->queue_bind(queue, exchange, "");
  if (!rebound) {
    co_return rabbitmq_error(
        fmt::format("Failed to bind queue {} to exchange {} after re-creating: {}", queue, exchange,
                    rebound.error().message()));
  }
  spdlog::info("Re-established binding: queue {} -> exchange {}", queue, exchange);
  co_return Done();
}

}  // namespace quorbinet::common
