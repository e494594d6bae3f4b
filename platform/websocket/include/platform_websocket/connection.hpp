// A WebSocket client connection (ws or wss) for coroutines on Asio executors.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform_websocket/error.hpp"
#include "platform_websocket/frame.hpp"

namespace platform::websocket {

namespace detail {
class Session;
}

class Connection;

namespace testing {
// Test hook: the longest the connection's queue of frames read ahead of read() has been.
std::size_t most_queued_frames(const Connection& connection);
}  // namespace testing

// A write under way while the peer takes no byte for this long fails the connection: a peer
// that has stopped reading (its receive window stays shut) would otherwise hold the write for
// good, and with it the read, which writes the pong to every ping. A peer that takes data,
// however slowly, is not cut; a connection with nothing to send is never timed.
inline constexpr std::chrono::seconds WRITE_TIMEOUT{30};

// Settings of one connection; the program keeps the defaults, tests shorten the timeout.
struct ConnectOptions {
  std::chrono::steady_clock::duration write_timeout = WRITE_TIMEOUT;
};

// Every operation may be used from any executor and is cancellable through Asio's
// per-operation cancellation slot (so `conn.read() || flag_changed()` works): a cancelled
// operation ends with ErrorKind::Cancelled and leaves the connection usable. A send that
// was already being written when it was cancelled still goes out whole.
//
// Pings: the connection answers every ping frame with a pong of the same payload as soon as
// it arrives and also hands the ping to read(). Calling send_pong() with that payload right
// after reading the ping is the answer already given and sends nothing more, so the peer
// gets exactly one pong per ping; any other send_pong() sends a pong frame.
//
// Frames are read ahead of read(), up to about a thousand; then the connection takes nothing
// more from the socket until read() catches up, so a flooding peer is held back by TCP and
// no frame is dropped.
//
// Dropping the connection closes its socket; after send_close() it first lets the closing
// handshake finish, with any write that the close frame waits behind (the pong to a ping
// too), for at most a few seconds.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::Session> session);
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // The next frame: text, binary, ping, pong or close. After a close frame or a failure
  // the stream is over and read() reports ErrorKind::ConnectionClosed (after a closing
  // handshake) or the failure, e.g. "WebSocket protocol error: Connection reset without
  // closing handshake" when the peer dropped the connection. A frame that breaks the
  // protocol fails the connection ("WebSocket protocol error: The WebSocket frame contained
  // illegal reserved bits"), reported once the peer has closed it or after a few seconds. A
  // write held up past the write timeout fails it with "IO error: Write timed out: the peer
  // took no data for 30 s".
  boost::asio::awaitable<std::expected<Frame, Error>> read();

  // Each completes once the frame is written.
  boost::asio::awaitable<std::expected<void, Error>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, Error>> send_pong(std::string payload);
  // Sends a close frame without code or reason and completes at once, also while another
  // send is still being written (the frame follows it); later sends fail.
  boost::asio::awaitable<std::expected<void, Error>> send_close();

  // TCP no-delay (a failure is ignored) and keep-alive with 30 s of idle time and 10 s
  // between probes. True when keep-alive was set. Call it before the first read().
  bool set_tcp_keepalive();

  // The server's answer to the upgrade, e.g. "101 Switching Protocols".
  const std::string& handshake_status() const;
  // The socket's descriptor (-1 for an empty connection).
  int native_handle() const;

 private:
  friend std::size_t testing::most_queued_frames(const Connection& connection);

  std::shared_ptr<detail::Session> session_;
};

// Connects to a ws or wss URL on the calling coroutine's executor: checks the URL, resolves
// the host, connects to each address in turn, runs TLS for wss (built-in roots, SNI, host
// name verification) and the opening handshake with the URL's path and query. Errors read
// as the feed logs them, e.g. "URL error: URL scheme not supported",
// "HTTP format error: empty string", "IO error: Connection refused (os error 111)",
// "IO error: Name or service not known" (getaddrinfo's text), "TLS error: Invalid DNS name",
// "HTTP error: 401 Unauthorized".
boost::asio::awaitable<std::expected<Connection, Error>> connect(std::string_view url,
                                                                 ConnectOptions options = {});

}  // namespace platform::websocket
