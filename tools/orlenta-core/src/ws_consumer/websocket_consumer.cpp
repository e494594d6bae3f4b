#include "orlenta_core/websocket_consumer.hpp"

#include <random>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "orlenta_core/server_message.hpp"
#include "orlenta_core/url_masking.hpp"
#include "platform_async/fair_wait.hpp"
#include "platform_async/sleep.hpp"
#include "platform_async/stop_flag.hpp"
#include "platform_websocket/escape.hpp"
#include "platform_websocket/frame.hpp"

namespace orlenta::core {
namespace {

namespace asio = boost::asio;
namespace ws = platform::websocket;
using namespace asio::experimental::awaitable_operators;
using platform::async::Sender;
using platform::async::StopFlag;
using platform::async::WatchReceiver;
using ws::escape_control;

// Reports one text frame's message; true when it was a ping that wants the pong text. A gone
// event receiver changes nothing: the feed goes on.
bool handle_text(const std::string& text, const Sender<AlertEvent>& event_tx) {
  auto message = ServerMessage::from_json(text);
  if (!message) {
    spdlog::warn("Failed to parse WebSocket message: {} - {}",
                 escape_control(message.error().to_string()), escape_control(text));
    return false;
  }
  if (auto* alert = std::get_if<ServerMessage::Alert>(&message->value)) {
    event_tx.send(AlertEvent{AlertEvent::Row{std::move(alert->row)}});
  } else if (auto* news = std::get_if<ServerMessage::NewsContext>(&message->value)) {
    spdlog::debug("Received NewsContext for {}", escape_control(news->symbol));
    event_tx.send(AlertEvent{AlertEvent::News{std::move(*news)}});
  } else if (auto* status = std::get_if<ServerMessage::Status>(&message->value)) {
    spdlog::debug("Received status: connected={}", status->connected);
    if (status->connected) {
      event_tx.send(AlertEvent{AlertEvent::Connected{}});
    } else {
      event_tx.send(AlertEvent{AlertEvent::Disconnected{}});
    }
  } else {
    spdlog::info("Received app-level ping, sending text pong");
    return true;
  }
  return false;
}

}  // namespace

bool WebSocketConsumer::set_tcp_keepalive(ws::Connection& stream) {
  return stream.set_tcp_keepalive();
}

asio::awaitable<void> WebSocketConsumer::run(Sender<AlertEvent> event_tx,
                                             WatchReceiver<bool> shutdown_rx,
                                             std::chrono::steady_clock::duration reconnect_delay,
                                             std::chrono::steady_clock::duration write_timeout) {
  // Races are only safe on a serialised executor; the caller may be a bare thread pool.
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  co_await asio::co_spawn(strand,
                          reconnect_loop(event_tx, shutdown_rx, reconnect_delay, write_timeout),
                          asio::use_awaitable);
}

asio::awaitable<void> WebSocketConsumer::reconnect_loop(
    const Sender<AlertEvent>& event_tx, WatchReceiver<bool>& shutdown_rx,
    std::chrono::steady_clock::duration reconnect_delay,
    std::chrono::steady_clock::duration write_timeout) {
  auto executor = co_await asio::this_coro::executor;
  std::mt19937 random(std::random_device{}());
  StopFlag flag(shutdown_rx);
  for (;;) {
    if (flag.stop_asked()) {
      spdlog::info("Shutdown requested, stopping WebSocket consumer");
      co_return;
    }
    auto ended = co_await connect_and_consume(event_tx, shutdown_rx, write_timeout);
    if (ended) co_return;
    spdlog::error("WebSocket error: {}", escape_control(ended.error().message));
    event_tx.send(AlertEvent{AlertEvent::Disconnected{}});

    platform::async::Sleep pause(executor, reconnect_delay);
    if (co_await platform::async::fair_wait(random, pause, flag) == 0) {
      spdlog::info("Reconnecting to WebSocket...");
    } else if (flag.take()) {
      co_return;
    }
  }
}

asio::awaitable<std::expected<void, WebSocketConsumer::Error>>
WebSocketConsumer::connect_and_consume(const Sender<AlertEvent>& event_tx,
                                       WatchReceiver<bool>& shutdown_rx,
                                       std::chrono::steady_clock::duration write_timeout) {
  spdlog::info("Connecting to WebSocket: {}", escape_control(mask_api_key(url_, appended_key_)));
  StopFlag flag(shutdown_rx);

  // A name server, or a server that accepted the TCP connection, may never answer: the flag
  // must still stop us.
  auto attempt = co_await (flag.until_stop() || ws::connect(url_, {write_timeout}));
  if (attempt.index() == 0) {
    spdlog::info("Shutdown requested, stopping WebSocket consumer");
    co_return std::expected<void, Error>{};
  }
  auto& connected = std::get<1>(attempt);
  if (!connected) co_return std::unexpected(Error{connected.error().text()});
  ws::Connection connection = std::move(*connected);

  const bool keepalive = set_tcp_keepalive(connection);
  spdlog::info("WebSocket connected (status: {}, TCP keepalive: {})", connection.handshake_status(),
               keepalive ? "enabled" : "unavailable");
  event_tx.send(AlertEvent{AlertEvent::Connected{}});

  for (;;) {
    // The flag is looked at before the stream on every turn.
    if (flag.ready() && flag.take()) {
      spdlog::info("Shutdown signal received, closing WebSocket");
      (void)co_await connection.send_close();
      co_return std::expected<void, Error>{};
    }
    auto next = co_await (flag.until_stop() || connection.read());
    if (next.index() == 0) continue;

    auto& frame = std::get<1>(next);
    if (!frame) {
      switch (frame.error().kind()) {
        case ws::ErrorKind::ConnectionClosed:
        case ws::ErrorKind::AlreadyClosed:
          co_return std::unexpected(Error{"WebSocket stream ended"});
        case ws::ErrorKind::Cancelled:
          // Only a cancellation of this whole task gets here: end it as Asio ends any.
          throw boost::system::system_error(asio::error::operation_aborted);
        default:
          co_return std::unexpected(
              Error{fmt::format("WebSocket receive error: {}", frame.error().text())});
      }
    }

    switch (frame->kind) {
      case ws::FrameKind::Text:
        // A failed send shows up as the stream's end on the next turn. A server that has
        // stopped reading holds a send up until the write timeout: the flag still ends the
        // wait.
        if (handle_text(frame->payload, event_tx)) {
          (void)co_await (flag.until_stop() || connection.send_text(std::string(PONG_TEXT)));
        }
        break;
      case ws::FrameKind::Binary:
        spdlog::debug("Received binary message (ignored)");
        break;
      case ws::FrameKind::Ping:
        spdlog::info("Received WS ping, sending WS pong");
        (void)co_await (flag.until_stop() || connection.send_pong(std::move(frame->payload)));
        break;
      case ws::FrameKind::Pong:
        spdlog::debug("Received WebSocket pong");
        break;
      case ws::FrameKind::Close:
        spdlog::info("Alert WS: received Close frame from server: {}",
                     ws::debug_text(frame->close));
        co_return std::unexpected(Error{"Connection closed by server"});
    }
  }
}

}  // namespace orlenta::core
