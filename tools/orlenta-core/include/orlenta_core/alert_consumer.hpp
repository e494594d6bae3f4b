// The broker feed: a queue of its own on the alerts exchange, its deliveries read into
// AlertEvents, and a background task that keeps the queue bound to the exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "orlenta_core/alert_event.hpp"
#include "platform_async/channel.hpp"
#include "platform_async/watch.hpp"
#include "platform_error/error.hpp"
#include "quorbinet_common/rabbitmq.hpp"

namespace orlenta::core {

// The consumer's two waits. The program keeps these values; tests shorten them.
struct AlertConsumerTiming {
  std::chrono::milliseconds reconnect_wait = std::chrono::seconds(5);
  std::chrono::milliseconds maintenance_period = std::chrono::minutes(5);
};

class AlertConsumer : public std::enable_shared_from_this<AlertConsumer> {
 public:
  using Error = platform::error::Error;

  // Connects at once with a pool of one channel slot; no retry. (`new` in the family's other
  // languages.) Fails with "Failed to create RabbitMQ pool" over the pool's error.
  static boost::asio::awaitable<std::expected<std::shared_ptr<AlertConsumer>, Error>> create(
      std::string url, std::string exchange, std::string consumer_id, std::uint16_t prefetch_count,
      AlertConsumerTiming timing = {});

  // "orlenta-{consumer_id}": the base of the queue's name, and the consumer tag.
  std::string queue_name() const;

  // Sets up the queue once, starts the binding maintenance, then consumes and reconnects until
  // the shutdown flag turns true (success); a flag left without senders while false never
  // does. Fails only when the queue set-up fails: logged at ERROR and returned with "Failed to
  // setup fanout consumer queue" over the pool's error. Both ends are released on return, so
  // the event channel closes.
  //
  // Races its waits against the flag: run it on a serialised executor (a strand, or an
  // io_context with one thread). The maintenance task runs on the same executor; deliveries
  // are taken on the broker connection's own thread.
  boost::asio::awaitable<std::expected<void, Error>> run(
      platform::async::Sender<AlertEvent> event_tx,
      platform::async::WatchReceiver<bool> shutdown_rx);

  // Starts the detached task that binds `queue_name` to the exchange again every maintenance
  // period, the first time at once, and repairs a deleted exchange. Nothing stops it: it holds
  // its own reference to the pool and ends with its executor.
  void start_binding_maintenance(boost::asio::any_io_executor executor, std::string queue_name);

 private:
  enum class Attempt { failed, stopped };

  AlertConsumer(std::string exchange, std::string consumer_id,
                std::shared_ptr<quorbinet::common::RabbitMQPool> pool, std::uint16_t prefetch_count,
                AlertConsumerTiming timing);

  boost::asio::awaitable<std::expected<void, Error>> run_feed(
      platform::async::Sender<AlertEvent> event_tx,
      platform::async::WatchReceiver<bool> shutdown_rx);
  boost::asio::awaitable<Attempt> consume_attempt(
      const std::string& queue, const std::string& base,
      const platform::async::Sender<AlertEvent>& event_tx,
      platform::async::WatchReceiver<bool>& shutdown_rx);
  // Runs on the consumer's connection thread until the flag stops it or the stream fails.
  static boost::asio::awaitable<Attempt> take_deliveries(
      platform::amqp::Consumer& consumer, const platform::async::Sender<AlertEvent>& event_tx,
      platform::async::WatchReceiver<bool>& shutdown_rx);

  const std::string exchange_;
  const std::string consumer_id_;
  const std::shared_ptr<quorbinet::common::RabbitMQPool> pool_;
  const std::uint16_t prefetch_count_;
  const AlertConsumerTiming timing_;
};

}  // namespace orlenta::core
