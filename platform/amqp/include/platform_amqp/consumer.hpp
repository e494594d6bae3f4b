// The delivery stream of one basic.consume, with an acknowledgement handle per delivery.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform_amqp/channel.hpp"
#include "platform_amqp/error.hpp"

namespace platform::amqp {

namespace detail {
struct ConsumerState;
}

// Settles one delivery on the channel it came on; keeps that channel open while it lives.
// basic.ack and basic.nack have no reply, so neither waits for one: the settlement is sent at
// once from the caller's thread when the connection's thread is not using the library, else
// by that thread next, and in either case before any later request on the connection. An
// error means the channel or the connection was already closed; a send that fails later
// fails the connection, which the consumer's stream reports.
class Acker {
 public:
  std::uint64_t delivery_tag() const { return delivery_tag_; }
  boost::asio::awaitable<std::expected<void, Error>> ack();
  boost::asio::awaitable<std::expected<void, Error>> nack(bool requeue);

 private:
  friend class Consumer;
  std::expected<void, Error> settle(bool ack, bool requeue);
  Acker(Channel channel, std::uint64_t delivery_tag)
      : channel_(std::move(channel)), delivery_tag_(delivery_tag) {}
  Channel channel_;
  std::uint64_t delivery_tag_;
};

struct Delivery {
  std::string body;  // the message body, raw bytes
  std::string exchange;
  std::string routing_key;
  bool redelivered = false;
  Acker acker;
};

// Items are deliveries or one error of the stream (the connection failed: socket error,
// heartbeat or reply timeout); after an error the stream ends. It also ends, without an
// error, when the broker cancels the consumer (its queue was deleted) or closes the channel
// or the connection. Releasing the consumer releases its hold on the channel.
class Consumer {
 public:
  Consumer(Consumer&&) noexcept;
  Consumer& operator=(Consumer&&) noexcept;
  ~Consumer();

  const std::string& tag() const;
  const Channel& channel() const { return channel_; }

  // The next item, or nothing once the stream has ended. One waiter at a time. Abandoning the
  // wait through Asio's cancellation (the losing side of `a || b`) loses no delivery; it
  // completes with boost::system::system_error(operation_aborted), like Asio's own waits.
  boost::asio::awaitable<std::optional<std::expected<Delivery, Error>>> next();
  // next() would complete at once: an item has arrived or the stream has ended. Lets a
  // caller that races next() against something else skip the race while deliveries queue.
  bool ready() const;
  // The connection's own thread, which receives the deliveries. A task that takes them there
  // costs no thread wake-up per batch; it must not block, since the socket waits meanwhile.
  boost::asio::any_io_executor executor() const;

 private:
  friend class Channel;
  Consumer(Channel channel, std::shared_ptr<detail::ConsumerState> state);
  Channel channel_;
  std::shared_ptr<detail::ConsumerState> state_;
};

}  // namespace platform::amqp
