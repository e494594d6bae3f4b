// The WebSocket feed: reads the API server's messages into events and reconnects after
// every failure until the shutdown flag is set.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "orlenta_core/alert_event.hpp"
#include "platform_async/channel.hpp"
#include "platform_async/watch.hpp"
#include "platform_websocket/connection.hpp"

namespace orlenta::core {

class WebSocketConsumer {
 public:
  // The pause between the end of one connection and the next attempt.
  static constexpr std::chrono::seconds RECONNECT_DELAY{5};

  // What ended a connection, when it was not the shutdown flag.
  struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
  };

  // url is the server URL as start-up built it, api_key parameter included; appended_key is
  // the key start-up appended to it (empty: none), so that the log can hide it whole.
  explicit WebSocketConsumer(std::string_view url, std::string_view appended_key = {})
      : url_(url), appended_key_(appended_key) {}

  const std::string& url() const { return url_; }

  // Connects, consumes and reconnects until the shutdown flag is true; nothing leaves it but
  // the events and the log. The event sender is dropped on return, which closes the channel.
  // Runs its races on a strand of the calling coroutine's executor, so a multi-threaded pool
  // is fine. The consumer must outlive the task. reconnect_delay is RECONNECT_DELAY and
  // write_timeout the client's WRITE_TIMEOUT in the program; tests shorten them.
  boost::asio::awaitable<void> run(
      platform::async::Sender<AlertEvent> event_tx,
      platform::async::WatchReceiver<bool> shutdown_rx,
      std::chrono::steady_clock::duration reconnect_delay = RECONNECT_DELAY,
      std::chrono::steady_clock::duration write_timeout = platform::websocket::WRITE_TIMEOUT);

  // One connection, from connecting to its end. Success only when the shutdown flag ended
  // it. The caller's executor must be serialised (one thread, or a strand). A write held up
  // for write_timeout (a server that reads nothing) fails the connection.
  boost::asio::awaitable<std::expected<void, Error>> connect_and_consume(
      const platform::async::Sender<AlertEvent>& event_tx,
      platform::async::WatchReceiver<bool>& shutdown_rx,
      std::chrono::steady_clock::duration write_timeout = platform::websocket::WRITE_TIMEOUT);

  // TCP no-delay and keep-alive (30 s idle, 10 s between probes) on the stream's socket.
  // True when keep-alive was set; a failure to set no-delay does not count.
  static bool set_tcp_keepalive(platform::websocket::Connection& stream);

 private:
  boost::asio::awaitable<void> reconnect_loop(const platform::async::Sender<AlertEvent>& event_tx,
                                              platform::async::WatchReceiver<bool>& shutdown_rx,
                                              std::chrono::steady_clock::duration reconnect_delay,
                                              std::chrono::steady_clock::duration write_timeout);

  std::string url_;
  std::string appended_key_;
};

}  // namespace orlenta::core
