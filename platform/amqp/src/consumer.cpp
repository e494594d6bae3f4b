/*
 * Settling and receiving deliveries. An Acker checks its channel and connection, queues the ack or
 * nack on the engine and asks for a flush, which runs at once when the library lock is free and is
 * otherwise posted to the I/O thread. A Consumer reads a ConsumerState that the I/O thread fills:
 * next polls it under its mutex and, when it is empty, waits on the doorbell that push and end
 * ring. Destroying or overwriting a Consumer marks its state abandoned, after which push drops new
 * deliveries.
 */
#include "platform_amqp/consumer.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "engine.hpp"

namespace platform::amqp {

using detail::Engine;

boost::asio::awaitable<std::expected<void, Error>> Acker::ack() {
  // Completes without suspending; the coroutine form only matches the other requests.
  co_return settle(true, false);
}

boost::asio::awaitable<std::expected<void, Error>> Acker::nack(bool requeue) {
  co_return settle(false, requeue);
}

std::expected<void, Error> Acker::settle(bool ack, bool requeue) {
  const auto& handle = *channel_.handle_;
  Engine& engine = *handle.core->engine;
  // refusal reads atomics and the close reason under its own mutex, so no library lock is needed
  // here; a closed channel is reported before a closed connection.
  if (auto refused = engine.refusal(*handle.state)) return std::unexpected(std::move(*refused));
  // Queued before the flush, so either the flush below, a flush already running on the I/O thread,
  // or the single posted flush picks it up.
  engine.queue_settle(handle.state, delivery_tag_, ack, requeue);
  engine.flush_settles();
  return {};
}

Consumer::Consumer(Channel channel, std::shared_ptr<detail::ConsumerState> state)
    : channel_(std::move(channel)), state_(std::move(state)) {}

Consumer::Consumer(Consumer&&) noexcept = default;
Consumer& Consumer::operator=(Consumer&& other) noexcept {
  if (this != &other) {
    // The replaced state is marked abandoned exactly as the destructor would mark it, so push
    // drops whatever arrives for it afterwards.
    if (state_) state_->abandoned.store(true);
    channel_ = std::move(other.channel_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Consumer::~Consumer() {
  // A moved-from consumer has no state and marks nothing.
  if (state_) state_->abandoned.store(true);
}

const std::string& Consumer::tag() const {
  return state_->tag;
}

bool Consumer::ready() const {
  return state_->ready();
}

boost::asio::any_io_executor Consumer::executor() const {
  // The doorbell's executor; the state's doorbell is set up by make_consumer_state.
  return state_->doorbell.get_executor();
}

boost::asio::awaitable<std::optional<std::expected<Delivery, Error>>> Consumer::next() {
  using Item = std::expected<Delivery, Error>;
  // A ring only means the state may have changed, so every wake-up polls again; a stale or extra
  // ring costs one empty pass.
  for (;;) {
    std::optional<std::expected<detail::RawDelivery, Error>> raw;
    switch (state_->poll(raw)) {
      case detail::ConsumerState::Poll::Item: {
        // An error item carries the stream's failure; fail_connection ends the state right after
        // pushing it, so the next call returns nothing.
        if (!*raw) co_return std::optional<Item>(std::unexpected(raw->error()));
        detail::RawDelivery& d = **raw;
        // Each Acker holds its own copy of the channel, so an unsettled delivery keeps the channel
        // handle alive.
        co_return std::optional<Item>(Delivery{std::move(d.body), std::move(d.exchange),
                                               std::move(d.routing_key), d.redelivered,
                                               Acker(channel_, d.delivery_tag)});
      }
      case detail::ConsumerState::Poll::Ended:
        co_return std::nullopt;
      case detail::ConsumerState::Poll::Empty:
        // Cancellation ends the wait here, before any item is taken, which is why abandoning next
        // loses no delivery.
        co_await state_->doorbell.async_receive(boost::asio::use_awaitable);
        break;
    }
  }
}

}  // namespace platform::amqp
