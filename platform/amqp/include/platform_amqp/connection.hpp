// An AMQP 0-9-1 connection served by an I/O thread of its own; callers await from coroutines.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform_amqp/channel.hpp"
#include "platform_amqp/error.hpp"
#include "platform_amqp/uri.hpp"

namespace platform::amqp {

namespace detail {
struct ConnectionCore;
}

struct ConnectOptions {
  // Asked of the broker; a non-zero heartbeat is what makes a silent broker noticed.
  std::chrono::seconds heartbeat{30};
  // How long any request waits for the broker's reply before the connection counts as dead.
  std::chrono::milliseconds rpc_timeout{30'000};
  // TCP connect, and separately the TLS and AMQP handshakes.
  std::chrono::milliseconds connect_timeout{30'000};
};

enum class ConnectionStatus { Connected, Closing, Closed };

// A shared handle: copies refer to one connection, which is closed when the last copy and the
// last channel made from it are released. Every library call runs on the connection's thread
// (only a delivery's settlement, which has no reply, may be sent from the caller's thread while
// that thread is idle); results come back on the awaiting coroutine's executor, so no caller
// thread is blocked.
class Connection {
 public:
  static boost::asio::awaitable<std::expected<Connection, Error>> open(std::string uri,
                                                                       ConnectOptions options);
  static boost::asio::awaitable<std::expected<Connection, Error>> open(Uri uri,
                                                                       ConnectOptions options);
  static boost::asio::awaitable<std::expected<Connection, Error>> open(std::string uri) {
    return open(std::move(uri), ConnectOptions{});
  }

  ConnectionStatus status() const;
  bool is_connected() const { return status() == ConnectionStatus::Connected; }
  // Why the connection is no longer connected ("" while it is).
  std::string close_reason() const;

  // Opens a channel on the lowest free channel number; refused when not connected.
  boost::asio::awaitable<std::expected<Channel, Error>> create_channel();
  // Closes now instead of with the last handle.
  boost::asio::awaitable<std::expected<void, Error>> close();

  // The negotiated heartbeat interval (0: none).
  std::chrono::seconds heartbeat() const;
  // "host:port (vhost '/')": the broker as the layer names it in its texts.
  const std::string& broker_label() const;
  // channel.open exchanges that succeeded on this connection so far.
  std::uint64_t channels_opened() const;

 private:
  explicit Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ConnectionCore> core_;
};

}  // namespace platform::amqp
