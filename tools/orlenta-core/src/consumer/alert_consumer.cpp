#include "orlenta_core/alert_consumer.hpp"

#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform_async/fair_wait.hpp"
#include "platform_async/sleep.hpp"
#include "platform_async/stop_flag.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::core {

namespace asio = boost::asio;
using platform::async::Sender;
using platform::async::StopFlag;
using platform::async::WatchReceiver;
using quorbinet::common::PoolConfig;
using quorbinet::common::RabbitMQPool;
using quorbinet::common::StdError;
using quorbinet::types::EvaluatedAlert;

namespace {

constexpr std::uint64_t DLQ_TTL_MS = 60000;
constexpr std::uint64_t MESSAGE_TTL_MS = 5000;
constexpr std::uint32_t MAX_QUEUE_ATTEMPTS = 10;

// The family error with its causes, as the program reports it.
platform::error::Error to_error(const StdError& error) {
  std::vector<const StdError*> chain;
  for (const StdError* link = &error; link != nullptr; link = link->source())
    chain.push_back(link);
  platform::error::Error result(chain.back()->message());
  for (auto link = std::next(chain.rbegin()); link != chain.rend(); ++link)
    result = std::move(result).context((*link)->message());
  return result;
}

asio::awaitable<void> handle_delivery(platform::amqp::Delivery delivery,
                                      const Sender<AlertEvent>& event_tx) {
  auto alert = EvaluatedAlert::from_json_bytes(std::string_view(delivery.body));
  if (!alert) {
    spdlog::error("Failed to parse evaluated alert: {}", alert.error().to_string());
    // Not requeued, so the broker dead-letters it; a failed rejection changes nothing here.
    (void)co_await delivery.acker.nack(false);
    co_return;
  }
  // Acknowledged once queued: a slow event loop must not hold the broker back. A gone event
  // receiver drops the event; the feed carries on either way.
  event_tx.send(AlertEvent{AlertEvent::Alert{std::move(*alert)}});
  auto acked = co_await delivery.acker.ack();
  if (!acked) spdlog::error("Failed to ack message: {}", acked.error().message());
}

}  // namespace

AlertConsumer::AlertConsumer(std::string exchange, std::string consumer_id,
                             std::shared_ptr<RabbitMQPool> pool, std::uint16_t prefetch_count,
                             AlertConsumerTiming timing)
    : exchange_(std::move(exchange)),
      consumer_id_(std::move(consumer_id)),
      pool_(std::move(pool)),
      prefetch_count_(prefetch_count),
      timing_(timing) {}

asio::awaitable<std::expected<std::shared_ptr<AlertConsumer>, AlertConsumer::Error>>
AlertConsumer::create(std::string url, std::string exchange, std::string consumer_id,
                      std::uint16_t prefetch_count, AlertConsumerTiming timing) {
  PoolConfig config(std::move(url), 1);
  auto pool = co_await RabbitMQPool::create(std::move(config));
  if (!pool) {
    co_return std::unexpected(to_error(pool.error()).context("Failed to create RabbitMQ pool"));
  }
  co_return std::shared_ptr<AlertConsumer>(new AlertConsumer(
      std::move(exchange), std::move(consumer_id), std::move(*pool), prefetch_count, timing));
}

std::string AlertConsumer::queue_name() const {
  return fmt::format("orlenta-{}", consumer_id_);
}

asio::awaitable<std::expected<void, AlertConsumer::Error>> AlertConsumer::run(
    Sender<AlertEvent> event_tx, WatchReceiver<bool> shutdown_rx) {
  const auto self = shared_from_this();
  // Both ends live in the inner frame, which is gone once it has completed: the event
  // channel is closed by the time the caller sees the result.
  co_return co_await run_feed(std::move(event_tx), std::move(shutdown_rx));
}

asio::awaitable<std::expected<void, AlertConsumer::Error>> AlertConsumer::run_feed(
    Sender<AlertEvent> event_tx, WatchReceiver<bool> shutdown_rx) {
  const std::string base = queue_name();
  auto queue = co_await pool_->setup_fanout_with_unique_queue_ttl(
      exchange_, base, DLQ_TTL_MS, MESSAGE_TTL_MS, MAX_QUEUE_ATTEMPTS);
  if (!queue) {
    // Not retried: the program reports it and ends.
    spdlog::error("Failed to setup fanout consumer queue: {}", queue.error().message());
    co_return std::unexpected(
        to_error(queue.error()).context("Failed to setup fanout consumer queue"));
  }
  spdlog::info("Consuming from queue: {}", *queue);
  const auto executor = co_await asio::this_coro::executor;
  start_binding_maintenance(executor, *queue);

  std::mt19937 random(std::random_device{}());
  StopFlag flag(shutdown_rx);
  for (;;) {
    if (flag.stop_asked()) {
      spdlog::info("Shutdown requested, stopping consumer");
      co_return std::expected<void, Error>();
    }
    if (co_await consume_attempt(*queue, base, event_tx, shutdown_rx) == Attempt::stopped) {
      co_return std::expected<void, Error>();
    }

    event_tx.send(AlertEvent{AlertEvent::Disconnected{}});
    platform::async::Sleep pause(executor, timing_.reconnect_wait);
    if (co_await platform::async::fair_wait(random, pause, flag) == 0) {
      spdlog::info("Reconnecting to RabbitMQ...");
    } else if (flag.take()) {
      co_return std::expected<void, Error>();
    }
  }
}

// One consume on a channel of its own, until the flag stops it or the stream fails or ends.
// The stream is released on return, before any wait.
asio::awaitable<AlertConsumer::Attempt> AlertConsumer::consume_attempt(
    const std::string& queue, const std::string& base, const Sender<AlertEvent>& event_tx,
    WatchReceiver<bool>& shutdown_rx) {
  auto consumer = co_await pool_->consume(queue, base, prefetch_count_);
  if (!consumer) {
    std::string text = consumer.error().message();
    spdlog::error("Failed to connect consumer: {}", text);
    event_tx.send(AlertEvent{AlertEvent::Error{std::move(text)}});
    co_return Attempt::failed;
  }
  event_tx.send(AlertEvent{AlertEvent::Connected{}});
  spdlog::info("Connected to RabbitMQ, consuming from {}", queue);
  // Taken on the connection's own thread: a hand-off to another thread would cost a wake-up
  // per batch of deliveries, and with a small prefetch that wait bounds the rate.
  co_return co_await asio::co_spawn(
      consumer->executor(), take_deliveries(*consumer, event_tx, shutdown_rx), asio::use_awaitable);
}

asio::awaitable<AlertConsumer::Attempt> AlertConsumer::take_deliveries(
    platform::amqp::Consumer& consumer, const Sender<AlertEvent>& event_tx,
    WatchReceiver<bool>& shutdown_rx) {
  using namespace asio::experimental::awaitable_operators;

  StopFlag flag(shutdown_rx);
  for (;;) {
    // The flag is looked at before the stream, every turn.
    if (!flag.ready()) {
      std::optional<std::optional<std::expected<platform::amqp::Delivery, platform::amqp::Error>>>
          item;
      if (consumer.ready()) {
        // Deliveries already queued: next() completes at once, no race to set up.
        item = co_await consumer.next();
      } else if (auto next = co_await (flag.wait_ready() || consumer.next()); next.index() == 1) {
        item = std::move(std::get<1>(next));
      }
      if (item) {
        if (!item->has_value()) {
          spdlog::warn("Consumer stream ended");
          co_return Attempt::failed;
        }
        auto& delivery = **item;
        if (!delivery) {
          std::string text = delivery.error().message();
          spdlog::error("Consumer error: {}", text);
          event_tx.send(AlertEvent{AlertEvent::Error{std::move(text)}});
          co_return Attempt::failed;
        }
        co_await handle_delivery(std::move(*delivery), event_tx);
        continue;
      }
    }
    if (flag.take()) {
      spdlog::info("Shutdown signal received");
      co_return Attempt::stopped;
    }
  }
}

}  // namespace orlenta::core
