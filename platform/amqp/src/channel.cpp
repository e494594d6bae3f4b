#include "platform_amqp/channel.hpp"

#include "engine.hpp"
#include "platform_amqp/consumer.hpp"

namespace platform::amqp {

using detail::Engine;

std::uint16_t Channel::id() const {
  return handle_->state->number;
}

ChannelStatus Channel::status() const {
  return handle_->state->status.load();
}

bool Channel::is_connected() const {
  return status() == ChannelStatus::Open &&
         handle_->core->engine->status() == ConnectionStatus::Connected;
}

std::string Channel::close_reason() const {
  if (status() == ChannelStatus::Open) return {};
  return handle_->state->close_reason();
}

boost::asio::awaitable<std::expected<void, Error>> Channel::exchange_declare(
    std::string name, std::string type, ExchangeDeclareOptions options, FieldTable arguments) {
  auto job = [state = handle_->state, name = std::move(name), type = std::move(type), options,
              arguments = std::move(arguments)](Engine& e) {
    return e.exchange_declare(*state, name, type, options, arguments);
  };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

boost::asio::awaitable<std::expected<void, Error>> Channel::exchange_delete(std::string name) {
  auto job = [state = handle_->state, name = std::move(name)](Engine& e) {
    return e.exchange_delete(*state, name);
  };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

boost::asio::awaitable<std::expected<QueueInfo, Error>> Channel::queue_declare(
    std::string name, QueueDeclareOptions options, FieldTable arguments) {
  auto job = [state = handle_->state, name = std::move(name), options,
              arguments = std::move(arguments)](Engine& e) {
    return e.queue_declare(*state, name, options, arguments);
  };
  co_return co_await handle_->core->engine->call<std::expected<QueueInfo, Error>>(std::move(job));
}

boost::asio::awaitable<std::expected<void, Error>> Channel::queue_bind(std::string queue,
                                                                       std::string exchange,
                                                                       std::string routing_key,
                                                                       FieldTable arguments) {
  auto job = [state = handle_->state, queue = std::move(queue), exchange = std::move(exchange),
              routing_key = std::move(routing_key), arguments = std::move(arguments)](Engine& e) {
    return e.queue_bind(*state, queue, exchange, routing_key, arguments);
  };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

boost::asio::awaitable<std::expected<std::uint32_t, Error>> Channel::queue_delete(
    std::string name, QueueDeleteOptions options) {
  auto job = [state = handle_->state, name = std::move(name), options](Engine& e) {
    return e.queue_delete(*state, name, options);
  };
  co_return co_await handle_->core->engine->call<std::expected<std::uint32_t, Error>>(
      std::move(job));
}

boost::asio::awaitable<std::expected<void, Error>> Channel::basic_qos(std::uint16_t prefetch_count,
                                                                      bool global) {
  auto job = [state = handle_->state, prefetch_count, global](Engine& e) {
    return e.basic_qos(*state, prefetch_count, global);
  };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

boost::asio::awaitable<std::expected<Consumer, Error>> Channel::basic_consume(
    std::string queue, std::string consumer_tag, ConsumeOptions options, FieldTable arguments) {
  auto consumer = handle_->core->engine->make_consumer_state();
  auto job = [state = handle_->state, consumer, queue = std::move(queue),
              consumer_tag = std::move(consumer_tag), options,
              arguments = std::move(arguments)](Engine& e) {
    return e.basic_consume(*state, consumer, queue, consumer_tag, options, arguments);
  };
  auto started = co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
  if (!started) co_return std::unexpected(started.error());
  co_return Consumer(*this, std::move(consumer));
}

boost::asio::awaitable<std::expected<Consumer, Error>> Channel::basic_consume(
    std::string queue, std::string consumer_tag) {
  return basic_consume(std::move(queue), std::move(consumer_tag), ConsumeOptions{}, FieldTable{});
}

boost::asio::awaitable<std::expected<void, Error>> Channel::basic_publish(std::string exchange,
                                                                          std::string routing_key,
                                                                          std::string body,
                                                                          PublishOptions options) {
  auto job = [state = handle_->state, exchange = std::move(exchange),
              routing_key = std::move(routing_key), body = std::move(body),
              options = std::move(options)](Engine& e) {
    return e.basic_publish(*state, exchange, routing_key, body, options);
  };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

boost::asio::awaitable<std::expected<void, Error>> Channel::close() {
  auto job = [state = handle_->state](Engine& e) { return e.close_channel(state); };
  co_return co_await handle_->core->engine->call<std::expected<void, Error>>(std::move(job));
}

}  // namespace platform::amqp
