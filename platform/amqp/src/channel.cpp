/*
 * Each Channel request runs on the connection's I/O thread: on_engine moves the arguments into a
 * job that also holds the channel's shared state, hands it to the engine's call, and the caller
 * awaits the engine method's std::expected result. The handle pairs the shared connection core
 * with this channel's state, so a queued job keeps both alive after the caller lets go of the
 * Channel. basic_consume creates its consumer state before the request so the engine can register
 * it when the reply arrives, and close uses the engine's close_channel rather than a request
 * method.
 */
#include "platform_amqp/channel.hpp"

#include <type_traits>

#include "engine.hpp"
#include "platform_amqp/consumer.hpp"

namespace platform::amqp {

using detail::Engine;

namespace {

// Runs the engine's `method` for this channel on the connection's I/O thread and awaits it.
// The job holds the channel's state and its own copies of the arguments, as it runs on
// another thread than the caller's.
template <typename Method, typename... Args>
auto on_engine(const detail::ChannelHandle& handle, Method method, Args... args) {
  using Result = std::invoke_result_t<Method, Engine&, const detail::ChannelState&, const Args&...>;
  // The state is captured as a shared_ptr and every argument is moved in by value, so nothing in
  // the job points into the caller's coroutine frame once it suspends; the engine method receives
  // them as const lvalues, matching the const Args& used to compute Result.
  auto job = [state = handle.state, method, ... args = std::move(args)](Engine& e) {
    return (e.*method)(*state, args...);
  };
  // The awaitable that call returns yields Result, which is the engine method's own return type
  // (for example std::expected<QueueInfo, Error> for queue_declare).
  return handle.core->engine->call<Result>(std::move(job));
}

}  // namespace

// The number open_channel chose when the channel opened.
std::uint16_t Channel::id() const {
  return handle_->state->number;
}

ChannelStatus Channel::status() const {
  return handle_->state->status.load();
}

// fail_connection marks the connection Closed before it marks each channel, so a channel can still
// read Open in between; checking both covers that gap. Both are atomic reads, so any thread may
// call this.
bool Channel::is_connected() const {
  return status() == ChannelStatus::Open &&
         handle_->core->engine->status() == ConnectionStatus::Connected;
}

// An open channel has no reason. Otherwise this is the text given to set_closed, such as "closed
// by the client" or the broker's described reply.
std::string Channel::close_reason() const {
  if (status() == ChannelStatus::Open) return {};
  return handle_->state->close_reason();
}

boost::asio::awaitable<std::expected<void, Error>> Channel::exchange_declare(
    std::string name, std::string type, ExchangeDeclareOptions options, FieldTable arguments) {
  // The name, the type and every argument key must each be at most 255 bytes; a longer one fails
  // with InvalidArgument and nothing is sent.
  co_return co_await on_engine(*handle_, &Engine::exchange_declare, std::move(name),
                               std::move(type), options, std::move(arguments));
}

boost::asio::awaitable<std::expected<void, Error>> Channel::exchange_delete(std::string name) {
  co_return co_await on_engine(*handle_, &Engine::exchange_delete, std::move(name));
}

boost::asio::awaitable<std::expected<QueueInfo, Error>> Channel::queue_declare(
    std::string name, QueueDeclareOptions options, FieldTable arguments) {
  // The QueueInfo comes from declare-ok: the queue's name as the broker returned it, with its
  // message and consumer counts.
  co_return co_await on_engine(*handle_, &Engine::queue_declare, std::move(name), options,
                               std::move(arguments));
}

boost::asio::awaitable<std::expected<void, Error>> Channel::queue_bind(std::string queue,
                                                                       std::string exchange,
                                                                       std::string routing_key,
                                                                       FieldTable arguments) {
  co_return co_await on_engine(*handle_, &Engine::queue_bind, std::move(queue), std::move(exchange),
                               std::move(routing_key), std::move(arguments));
}

boost::asio::awaitable<std::expected<std::uint32_t, Error>> Channel::queue_delete(
    std::string name, QueueDeleteOptions options) {
  // The value is the message count that delete-ok reports.
  co_return co_await on_engine(*handle_, &Engine::queue_delete, std::move(name), options);
}

boost::asio::awaitable<std::expected<void, Error>> Channel::basic_qos(std::uint16_t prefetch_count,
                                                                      bool global) {
  // The prefetch size is always sent as 0; only the count and the global flag come from the
  // caller.
  co_return co_await on_engine(*handle_, &Engine::basic_qos, prefetch_count, global);
}

boost::asio::awaitable<std::expected<Consumer, Error>> Channel::basic_consume(
    std::string queue, std::string consumer_tag, ConsumeOptions options, FieldTable arguments) {
  // Made before the request because the engine registers it inside the consume-ok handler, before
  // it reads further frames, so deliveries that arrive right behind the reply find their consumer.
  auto consumer = handle_->core->engine->make_consumer_state();
  auto started = co_await on_engine(*handle_, &Engine::basic_consume, consumer, std::move(queue),
                                    std::move(consumer_tag), options, std::move(arguments));
  // On failure the state was never registered and is released here.
  if (!started) co_return std::unexpected(started.error());
  // The Consumer keeps a copy of this Channel, so the channel handle stays alive while the
  // consumer does.
  co_return Consumer(*this, std::move(consumer));
}

boost::asio::awaitable<std::expected<Consumer, Error>> Channel::basic_consume(
    std::string queue, std::string consumer_tag) {
  // Default ConsumeOptions and an empty argument table.
  return basic_consume(std::move(queue), std::move(consumer_tag), ConsumeOptions{}, FieldTable{});
}

boost::asio::awaitable<std::expected<void, Error>> Channel::basic_publish(std::string exchange,
                                                                          std::string routing_key,
                                                                          std::string body,
                                                                          PublishOptions options) {
  // Publishing waits for no reply; an error comes from the size checks, from the channel or
  // connection being closed, or from a failed send, which fails the whole connection.
  co_return co_await on_engine(*handle_, &Engine::basic_publish, std::move(exchange),
                               std::move(routing_key), std::move(body), std::move(options));
}

// Not a request on the channel: the engine closes it through its shared state, which it marks.
boost::asio::awaitable<std::expected<void, Error>> Channel::close() {
  // close_channel returns success without sending anything when the channel's record is gone,
  // belongs to a newer channel with the same number, or the connection is down.
  auto job = [state = handle_->state](Engine& e) { return e.close_channel(state); };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

}  // namespace platform::amqp
