/*
 * Starts the one alert consumer of a run on a strand of the worker pool and reports its end
 * through a watch flag and a shared error slot. start_feed picks the WebSocket consumer when the
 * feed has a URL; otherwise it builds the broker consumer, which can fail before anything is
 * spawned. Each spawn's completion handler writes an exception or the task's own error into the
 * shared slot before it sets the done flag, so a waiter that sees done can read the error.
 */
#include "feed_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>

#include "failure_text.hpp"
#include "orlenta_core/alert_consumer.hpp"
#include "orlenta_core/websocket_consumer.hpp"

namespace orlenta::tui {

namespace asio = boost::asio;
using platform::async::Sender;
using platform::async::WatchReceiver;
using platform::error::Error;

namespace {

constexpr const char* CONSUMER_ID = "terminal";

// A consumer task that ended by an exception: said in the log and made the run's error.
void record_abnormal_end(std::exception_ptr failure, std::optional<Error>& recorded) {
  const std::string why = failure_text(failure);
  spdlog::error("Consumer task failed: {}", why);
  recorded = Error(why).context("Consumer task failed");
}

asio::awaitable<void> websocket_consumer_task(core::WebSocketConsumer consumer,
                                              Sender<core::AlertEvent> event_tx,
                                              WatchReceiver<bool> shutdown_rx) {
  co_await consumer.run(std::move(event_tx), std::move(shutdown_rx));
}

asio::awaitable<std::expected<void, Error>> broker_consumer_task(
    std::shared_ptr<core::AlertConsumer> consumer, Sender<core::AlertEvent> event_tx,
    WatchReceiver<bool> shutdown_rx) {
  co_return co_await consumer->run(std::move(event_tx), std::move(shutdown_rx));
}

}  // namespace

asio::awaitable<std::expected<FeedTask, Error>> start_feed(const core::Config& config,
                                                          const FeedChoice& feed,
                                                          asio::thread_pool& workers,
                                                          Sender<core::AlertEvent> event_tx,
                                                          WatchReceiver<bool> shutdown_rx) {
  auto [done_tx, done_rx] = platform::async::make_watch<bool>(false);
  // The failure slot is shared with the completion handler, which outlives this coroutine; whoever
  // holds the returned task reads it after done turns true.
  FeedTask task{std::move(done_rx), std::make_shared<std::optional<Error>>()};
  // The consumers race their waits, which needs a serialised executor.
  auto strand = asio::make_strand(workers);

  if (feed.websocket_url) {
    // A missing API key is passed as an empty key.
    core::WebSocketConsumer consumer(*feed.websocket_url, feed.api_key.value_or(""));
    spdlog::info("Using WebSocket consumer");
    asio::co_spawn(
        strand,
        websocket_consumer_task(std::move(consumer), std::move(event_tx), std::move(shutdown_rx)),
        [done_tx, failure = task.failure](std::exception_ptr abnormal) {
          if (abnormal) record_abnormal_end(abnormal, *failure);
          done_tx.send(true);
        });
    // Returns at once: the consumer runs on its own, and its end shows only through done and the
    // failure slot.
    co_return task;
  }

  auto consumer = co_await core::AlertConsumer::create(
      config.rabbitmq.url, config.rabbitmq.alerts_exchange, CONSUMER_ID,
      config.rabbitmq.prefetch_count);
  if (!consumer) {
    // Here event_tx and shutdown_rx have not been moved into any task.
    co_return std::unexpected(std::move(consumer.error()).context("Failed to create alert consumer"));
  }
  spdlog::info("Consumer created for queue: {}", (*consumer)->queue_name());
  asio::co_spawn(
      strand,
      broker_consumer_task(std::move(*consumer), std::move(event_tx), std::move(shutdown_rx)),
      [done_tx, failure = task.failure](std::exception_ptr abnormal,
                                        std::expected<void, Error> result) {
        // An exception and a returned error both fill the slot; a clean end leaves it empty, so
        // the stop sequence then returns 0.
        if (abnormal) {
          record_abnormal_end(abnormal, *failure);
        } else if (!result) {
          *failure = std::move(result.error());
        }
        done_tx.send(true);
      });
  co_return task;
}

}  // namespace orlenta::tui
