/*
 * Keeps the consumer's queue bound to its fanout exchange with a detached coroutine that re-checks
 * the binding once per period. The coroutine holds its own pool pointer and copies of both names.
 * Its loop has no exit of its own.
 */
#include "orlenta_core/alert_consumer.hpp"

#include <memory>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform_async/interval.hpp"

namespace orlenta::core {

namespace asio = boost::asio;
using quorbinet::common::RabbitMQPool;

namespace {

// Checks that fell due during a slow one (a reconnect can take long) run back to back.
asio::awaitable<void> maintain_binding(std::shared_ptr<RabbitMQPool> pool, std::string queue,
                                       std::string exchange, std::chrono::milliseconds period) {
  const auto executor = co_await asio::this_coro::executor;
  auto interval = platform::async::Interval::create(executor, period);
  // The failure is only logged: start_binding_maintenance has already returned, so its caller is
  // not told.
  if (!interval) {
    spdlog::error("Binding maintenance not started: {}", interval.error());
    co_return;
  }
  for (;;) {
    co_await interval->tick();
    auto bound = co_await pool->ensure_fanout_binding(queue, exchange);
    // A failed check is logged and left to the next tick to retry.
    if (!bound) {
      spdlog::warn("Failed to verify binding {} -> {}: {}", queue, exchange,
                   bound.error().message());
    }
  }
}

}  // namespace

void AlertConsumer::start_binding_maintenance(asio::any_io_executor executor,
                                              std::string queue_name) {
  // Detached: nothing waits for the coroutine or receives its result.
  asio::co_spawn(
      std::move(executor),
      maintain_binding(pool_, std::move(queue_name), exchange_, timing_.maintenance_period),
      asio::detached);
  spdlog::info("Started periodic binding maintenance task (every 5 minutes)");
}

}  // namespace orlenta::core
