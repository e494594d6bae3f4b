/*
 * Opening a connection parses the URI if needed, starts a ConnectionCore (an engine with its own
 * I/O thread), then runs the AMQP handshake on that thread before any Connection is handed out.
 * Later requests are jobs sent through the engine's call, while status, reason, heartbeat, label
 * and the channel count are read straight from the engine. Each Channel that create_channel
 * returns holds the same core, so the connection stays alive while any channel does.
 */
#include "platform_amqp/connection.hpp"

#include "engine.hpp"

namespace platform::amqp {

using detail::Engine;

boost::asio::awaitable<std::expected<Connection, Error>> Connection::open(std::string uri,
                                                                          ConnectOptions options) {
  auto parsed = parse_uri(uri);
  // A URI that cannot be read fails here, before any thread is started.
  if (!parsed) co_return std::unexpected(parsed.error());
  co_return co_await open(std::move(*parsed), options);
}

boost::asio::awaitable<std::expected<Connection, Error>> Connection::open(Uri uri,
                                                                          ConnectOptions options) {
  auto core = detail::ConnectionCore::start(std::move(uri), options);
  // start fails only when building the engine or its thread throws, reported as ConnectFailed.
  if (!core) co_return std::unexpected(core.error());
  auto connected = co_await (*core)->engine->call<std::expected<void, Error>>(
      [](Engine& e) { return e.connect(); });
  // The started core is released on this return; its destructor posts the shutdown and joins the
  // I/O thread.
  if (!connected) co_return std::unexpected(connected.error());
  co_return Connection(std::move(*core));
}

ConnectionStatus Connection::status() const {
  return core_->engine->status();
}

std::string Connection::close_reason() const {
  return core_->engine->close_reason();
}

boost::asio::awaitable<std::expected<Channel, Error>> Connection::create_channel() {
  auto core = core_;  // this handle may be reassigned while we wait
  auto opened =
      co_await core->engine->call<std::expected<std::shared_ptr<detail::ChannelState>, Error>>(
          [](Engine& e) { return e.open_channel(); });
  if (!opened) co_return std::unexpected(opened.error());
  // The handle's destructor posts a close for the channel if it is still open when the last
  // Channel copy goes.
  co_return Channel(std::make_shared<detail::ChannelHandle>(std::move(core), std::move(*opened)));
}

boost::asio::awaitable<std::expected<void, Error>> Connection::close() {
  // nullopt lets the configured rpc_timeout bound the wait for close-ok.
  auto job = [](Engine& e) { return e.close_connection(std::nullopt); };
  co_return co_await core_->engine->call<std::expected<void, Error>>(std::move(job));
}

std::chrono::seconds Connection::heartbeat() const {
  // The heartbeat the client and broker agreed on at login.
  return core_->engine->heartbeat();
}

const std::string& Connection::broker_label() const {
  return core_->engine->label();
}

std::uint64_t Connection::channels_opened() const {
  // Counts every successful open over the connection's life, not the channels open now.
  return core_->engine->channels_opened();
}

}  // namespace platform::amqp
