/*
 * Declares exchanges and queues on the broker for the pool. Each operation obtains a channel from
 * get_healthy_channel or create_channel_internal, sends one or more declarations, and turns broker
 * refusals into RabbitMQError values that carry the broker's text. Queue setup recognises a
 * refusal caused by differing arguments by its text, then deletes and redeclares the queue on a
 * fresh channel. Every coroutine holds shared_from_this for its whole run, so the pool outlives
 * its own suspended calls.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "errors.hpp"
#include "quorbinet_common/rabbitmq.hpp"

namespace quorbinet::common {

using detail::rabbitmq_error;
using platform::amqp::ExchangeDeclareOptions;
using platform::amqp::FieldTable;
using platform::amqp::QueueDeclareOptions;
using Done = std::expected<void, QuorbinetError>;

namespace {

// Both substrings must appear in the error text, so this depends on the broker's wording of a
// PRECONDITION_FAILED refusal for inequivalent arguments.
bool has_other_arguments(const platform::amqp::Error& error) {
  const std::string& text = error.message();
  return text.find("PRECONDITION_FAILED") != std::string::npos &&
         text.find("inequivalent arg") != std::string::npos;
}

}  // namespace

RabbitMQPool::Result<void> RabbitMQPool::setup_fanout_exchange(std::string exchange) {
  // Keeps the pool alive across every suspension below even if all other owners release it; this
  // needs the pool to be owned by a shared_ptr, which create arranges.
  const auto self = shared_from_this();
  auto channel = co_await get_healthy_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  // Redeclaring an existing exchange with the same type and durability succeeds in AMQP, so this
  // call can be repeated.
  auto declared = co_await channel->exchange_declare(exchange, "fanout",
                                                     ExchangeDeclareOptions{.durable = true});
  if (!declared) {
    co_return rabbitmq_error(fmt::format("Failed to declare fanout exchange {}: {}", exchange,
                                         declared.error().message()));
  }
  spdlog::info("Declared fanout exchange: {}", exchange);
  co_return Done();
}

RabbitMQPool::Result<void> RabbitMQPool::bind_queue_to_exchange(std::string queue,
                                                                std::string exchange) {
  const auto self = shared_from_this();
  // The check happens before any broker call; the error lists every known exchange joined by ", ".
  if (!is_known_exchange(exchange)) {
    co_return rabbitmq_error(
        fmt::format("Unknown exchange '{}'. Exchange must be declared in KNOWN_EXCHANGES whitelist "
                    "(common/src/rabbitmq). Known exchanges: {}",
                    exchange, fmt::join(KNOWN_EXCHANGES, ", ")));
  }
  // The exchange is declared first, so a whitelisted exchange that is missing on the broker is
  // created before the bind.
  auto declared = co_await setup_fanout_exchange(exchange);
  if (!declared) co_return std::unexpected(std::move(declared.error()));
  // A fresh channel: each get_healthy_channel call opens a new one, and the one used for the
  // declaration has already been released.
  auto channel = co_await get_healthy_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  // The routing key is empty because a fanout exchange ignores it.
  auto bound = co_await channel->queue_bind(queue, exchange, "");
  if (!bound) {
    co_return rabbitmq_error(fmt::format("Failed to bind queue {} to exchange {}: {}", queue,
                                         exchange, bound.error().message()));
  }
  spdlog::info("Bound queue {} to exchange {}", queue, exchange);
  co_return Done();
}

RabbitMQPool::Result<void> RabbitMQPool::setup_queues_with_message_ttl(
    std::string queue, std::string dlq, std::uint64_t dlq_ttl_ms, std::uint64_t message_ttl_ms) {
  const auto self = shared_from_this();
  // The empty dead-letter exchange is the default exchange, which routes by queue name, so with
  // queue "a" and dlq "a.dlq" expired or rejected messages land in "a.dlq".
  FieldTable queue_arguments;
  queue_arguments.add("x-dead-letter-exchange", std::string())
      .add("x-dead-letter-routing-key", dlq)
      .add("x-message-ttl", static_cast<std::int64_t>(message_ttl_ms));
  FieldTable dlq_arguments;
  dlq_arguments.add("x-message-ttl", static_cast<std::int64_t>(dlq_ttl_ms));

  // The queue.
  {
    auto channel = co_await get_healthy_channel();
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    auto declared = co_await channel->queue_declare(queue, QueueDeclareOptions{}, queue_arguments);
    if (declared) {
      spdlog::info("Declared queue: {} (message TTL: {}ms)", queue, message_ttl_ms);
    } else if (has_other_arguments(declared.error())) {
      spdlog::warn("Queue {} exists with different arguments, deleting and recreating...", queue);
      // In AMQP a refused declaration closes its channel, so the delete and redeclare need a new
      // channel.
      auto migration = co_await create_channel_internal();
      if (!migration) {
        co_return rabbitmq_error(
            fmt::format("Failed to create migration channel: {}", migration.error().message()));
      }
      // Deleting the queue also drops the messages it holds before it is redeclared with the new
      // arguments.
      auto deleted = co_await migration->queue_delete(queue);
      if (!deleted) {
        co_return rabbitmq_error(fmt::format("Failed to delete queue {} during migration: {}",
                                             queue, deleted.error().message()));
      }
      spdlog::info("Deleted queue: {}", queue);
      auto recreated =
          co_await migration->queue_declare(queue, QueueDeclareOptions{}, queue_arguments);
      if (!recreated) {
        co_return rabbitmq_error(
            fmt::format("Failed to recreate queue {}: {}", queue, recreated.error().message()));
      }
      spdlog::info("Recreated queue: {} with message TTL: {}ms", queue, message_ttl_ms);
    } else {
      co_return rabbitmq_error(
          fmt::format("Failed to declare queue {}: {}", queue, declared.error().message()));
    }
  }

  // Its dead-letter queue.
  auto channel = co_await create_channel_internal();
  if (!channel) {
    co_return rabbitmq_error(
        fmt::format("Failed to create DLQ channel: {}", channel.error().message()));
  }
  auto declared = co_await channel->queue_declare(dlq, QueueDeclareOptions{}, dlq_arguments);
  if (declared) {
    spdlog::info("Declared DLQ: {} (TTL: {}ms)", dlq, dlq_ttl_ms);
    co_return Done();
  }
  // Any other refusal ends the call; the main queue set up above stays as it is.
  if (!has_other_arguments(declared.error())) {
    co_return rabbitmq_error(
        fmt::format("Failed to declare DLQ {}: {}", dlq, declared.error().message()));
  }
  spdlog::warn("DLQ {} exists with different arguments, deleting and recreating...", dlq);
  auto migration = co_await create_channel_internal();
  if (!migration) {
    co_return rabbitmq_error(
        fmt::format("Failed to create migration channel for DLQ: {}", migration.error().message()));
  }
  auto deleted = co_await migration->queue_delete(dlq);
  if (!deleted) {
    co_return rabbitmq_error(fmt::format("Failed to delete DLQ {} during migration: {}", dlq,
                                         deleted.error().message()));
  }
  spdlog::info("Deleted DLQ: {}", dlq);
  auto recreated = co_await migration->queue_declare(dlq, QueueDeclareOptions{}, dlq_arguments);
  if (!recreated) {
    co_return rabbitmq_error(
        fmt::format("Failed to recreate DLQ {}: {}", dlq, recreated.error().message()));
  }
  spdlog::info("Recreated DLQ: {} with TTL: {}ms", dlq, dlq_ttl_ms);
  co_return Done();
}

}  // namespace quorbinet::common
