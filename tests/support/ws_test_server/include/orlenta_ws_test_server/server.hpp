// A WebSocket server on 127.0.0.1 for tests: each test scripts its frames and reads back
// what the client sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orlenta_ws_test_server/certificate.hpp"

namespace orlenta::test_support {

// How the server answers the connections it accepts.
struct Upgrade {
  enum class Mode {
    Accept,
    AcceptWithoutReading,
    AcceptReadingSlowly,
    Refuse,
    HangAfterAccept,
    HangAfterRequest,
    DropAfterRequest
  };
  Mode mode = Mode::Accept;
  unsigned status = 101;  // Refuse: the status and reason phrase sent
  std::string reason;
  std::size_t read_bytes = 0;  // AcceptReadingSlowly: at most this much every read_every
  std::chrono::milliseconds read_every{0};

  static Upgrade accept() { return {}; }
  // Upgrades, then never reads again: a peer that sends but has stopped taking what the
  // client writes. Nothing the client sends is recorded.
  static Upgrade accept_without_reading() { return {Mode::AcceptWithoutReading, 101, {}}; }
  // Upgrades, then takes the client's bytes off the TCP socket unread, at most bytes every
  // interval, with a small receive buffer: a peer far slower than the client sends. Nothing
  // is recorded but the end of the connection.
  static Upgrade accept_reading_slowly(std::size_t bytes, std::chrono::milliseconds every) {
    return {Mode::AcceptReadingSlowly, 101, {}, bytes, every};
  }
  static Upgrade refuse(unsigned status, std::string reason) {
    return {Mode::Refuse, status, std::move(reason)};
  }
  // Keeps the TCP connection open and never reads or writes.
  static Upgrade hang_after_accept() { return {Mode::HangAfterAccept, 0, {}}; }
  // Reads the upgrade request and never answers it.
  static Upgrade hang_after_request() { return {Mode::HangAfterRequest, 0, {}}; }
  // Reads the upgrade request and closes the connection without an answer.
  static Upgrade drop_after_request() { return {Mode::DropAfterRequest, 0, {}}; }
};

// One accepted connection; the request fields stay empty when no request was read.
struct Accepted {
  std::string target;      // path and query of the upgrade request
  std::string host;        // its Host header
  std::string user_agent;  // its User-Agent header
  std::string sni;         // the TLS server name the client sent
};

// What the client sent, in arrival order.
struct Received {
  enum class Kind { Text, Binary, Ping, Pong, Close, Disconnected };
  Kind kind = Kind::Text;
  std::string payload;                // text, data, ping/pong payload or close reason
  std::optional<std::uint16_t> code;  // Close: absent when the frame had no code

  bool operator==(const Received&) const = default;
};

// A run of text frames written one after another, for load and fault runs.
struct Flood {
  std::size_t count = 0;
  std::function<std::string(std::size_t index)> frame;  // called on the server thread
  // Zero: as fast as the connection takes them; else spread evenly over this time.
  std::chrono::milliseconds duration{0};
};

// How far a flood has got; read from any thread while the server writes.
class FloodProgress {
 public:
  FloodProgress(std::size_t count, std::chrono::milliseconds duration)
      : count_(count), duration_(duration) {}

  std::size_t count() const { return count_; }
  std::size_t sent() const { return sent_.load(); }     // frames written whole
  bool finished() const { return finished_.load(); }    // all written
  bool cut_short() const { return cut_short_.load(); }  // the connection failed first
  // Frames the pacing has due by now, whether or not the connection still takes them: 0
  // before the flood starts, count once its duration has passed.
  std::size_t due() const;

 private:
  friend struct FloodRun;
  const std::size_t count_;
  const std::chrono::milliseconds duration_;
  std::atomic<std::chrono::steady_clock::rep> started_{0};  // 0: not yet
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cut_short_{false};
};

class WsTestServer {
 public:
  WsTestServer();                               // ws://
  explicit WsTestServer(TlsIdentity identity);  // wss://
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:{port}{target}" ("wss://" with TLS).
  std::string url(std::string_view target = "/") const;

  // Applies to connections accepted from now on.
  void set_upgrade(Upgrade upgrade);

  // Waits for the next connection: accepted, upgraded (or refused) and recorded.
  // Throws std::runtime_error after 10 s, scaled as in hang_guard.hpp (a hang guard).
  Accepted wait_connection();
  // The next recorded connection if there is one, without waiting.
  std::optional<Accepted> try_connection();

  // Acts on the latest upgraded connection, in call order; each returns at once.
  void send_text(std::string text);
  void send_binary(std::string data);
  void send_ping(std::string payload);
  void send_pong(std::string payload);  // unsolicited
  void send_close(std::uint16_t code, std::string reason);
  void send_close_without_code();
  // Writes bytes as they are, outside any frame of the server's own: a frame that breaks
  // the protocol, e.g. "\xc1\x00" (a text frame with RSV1 set).
  void send_raw(std::string bytes);
  void drop();  // closes the TCP connection without a close frame
  // Writes ping frames (125 bytes of payload each) as fast as the connection takes them,
  // until it fails, which a peer that does not read records as Disconnected; later commands
  // wait for that. After accept_without_reading(): a peer that floods the client with pings
  // and never reads the pongs.
  void flood_pings();
  // Writes count such pings as fast as the connection takes them, then goes on with later
  // commands.
  void send_pings(std::size_t count);
  // Writes the flood's frames after the commands before it; later commands wait for it.
  std::shared_ptr<const FloodProgress> send_flood(Flood flood);

  // Waits for the next thing the client sent (a hang guard, as above).
  Received next_received();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlenta::test_support
