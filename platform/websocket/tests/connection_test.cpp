#include "platform_websocket/connection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "orlenta_hang_guard/hang_guard.hpp"
#include "orlenta_ws_test_server/server.hpp"
#include "platform_websocket/testing.hpp"

namespace platform::websocket {
namespace {

namespace asio = boost::asio;
using orlenta::test_support::Received;
using orlenta::test_support::Upgrade;
using orlenta::test_support::WsTestServer;
using Kind = Received::Kind;
using ConnectResult = std::expected<Connection, Error>;

const auto HANG_GUARD = orlenta::test_support::scaled(std::chrono::seconds(10));

template <class T>
T get(std::future<T>& future) {
  if (future.wait_for(HANG_GUARD) != std::future_status::ready) {
    throw std::runtime_error("client operation still running after " +
                             orlenta::test_support::bound_text(HANG_GUARD));
  }
  return future.get();
}

// Runs client coroutines on a pool of two threads, as the program's runtime does.
class ConnectionTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(pool_, std::move(operation), asio::use_future);
    return get(future);
  }

  ConnectResult connect_to(std::string url) { return run(connect(url)); }

  Connection connected(const std::string& url) {
    auto connection = connect_to(url);
    if (!connection) throw std::runtime_error("connect failed: " + connection.error().text());
    return std::move(*connection);
  }

  std::expected<Frame, Error> read(Connection& connection) { return run(connection.read()); }

  // Starts operation on a strand and cancels it (terminal) once ready() returns.
  template <class T, class Ready>
  T cancel_when(asio::awaitable<T> operation, Ready ready) {
    auto strand = asio::make_strand(pool_);
    asio::cancellation_signal signal;
    auto future = asio::co_spawn(strand, std::move(operation),
                                 asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    ready();
    asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::terminal); });
    return get(future);
  }

  asio::thread_pool pool_{2};
};

Frame text(std::string payload) {
  return {FrameKind::Text, std::move(payload), std::nullopt};
}

TEST_F(ConnectionTest, ReceivesEachFrameKindInOrder) {
  WsTestServer server;
  Connection connection = connected(server.url("/api/ws/alerts?api_key=secret"));
  const auto request = server.wait_connection();
  EXPECT_EQ(request.target, "/api/ws/alerts?api_key=secret");
  EXPECT_EQ(request.host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.user_agent, "");
  EXPECT_EQ(connection.handshake_status(), "101 Switching Protocols");

  const auto expect_frames = [&](std::initializer_list<Frame> frames) {
    for (const Frame& frame : frames) {
      auto got = read(connection);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, frame);
    }
  };
  server.send_text(R"({"type":"Alert","data":{}})");
  server.send_binary(std::string("\x00\x01\xff", 3));
  server.send_ping("p1");
  expect_frames({text(R"({"type":"Alert","data":{}})"),
                 {FrameKind::Binary, std::string("\x00\x01\xff", 3), std::nullopt},
                 {FrameKind::Ping, "p1", std::nullopt}});
  EXPECT_EQ(server.next_received(), (Received{Kind::Pong, "p1", std::nullopt}));

  server.send_pong("unasked");
  server.send_text("caf\xc3\xa9");
  server.send_close(1000, "bye");
  expect_frames({{FrameKind::Pong, "unasked", std::nullopt},
                 text("caf\xc3\xa9"),
                 {FrameKind::Close, "bye", CloseFrame{1000, "bye"}}});
  auto after = read(connection);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), ErrorKind::ConnectionClosed);
  EXPECT_EQ(read(connection).error().kind(), ErrorKind::ConnectionClosed);
  // The close frame was answered with its code.
  EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", 1000}));
}

TEST_F(ConnectionTest, SendsTextAndPongByteForByte) {
  WsTestServer server;
  Connection connection = connected(server.url());
  server.wait_connection();
  const std::string pong_payload("\x00pay\xffload", 10);
  EXPECT_TRUE(run(connection.send_text(R"({"type":"Pong"})")));
  EXPECT_TRUE(run(connection.send_text("\xe2\x82\xac 1\n2")));
  EXPECT_TRUE(run(connection.send_pong(pong_payload)));

  EXPECT_EQ(server.next_received(), (Received{Kind::Text, R"({"type":"Pong"})", std::nullopt}));
  EXPECT_EQ(server.next_received(), (Received{Kind::Text, "\xe2\x82\xac 1\n2", std::nullopt}));
  EXPECT_EQ(server.next_received(), (Received{Kind::Pong, pong_payload, std::nullopt}));

  auto too_big = run(connection.send_pong(std::string(126, 'x')));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(),
            "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)");
}

TEST_F(ConnectionTest, ExactlyOnePongGoesOutPerPing) {
  WsTestServer server;
  Connection connection = connected(server.url());
  server.wait_connection();
  server.send_ping("p1");
  server.send_ping("");
  for (std::string payload : {"p1", ""}) {
    auto ping = read(connection);
    ASSERT_TRUE(ping) << ping.error().text();
    EXPECT_EQ(*ping, (Frame{FrameKind::Ping, payload, std::nullopt}));
    EXPECT_TRUE(run(connection.send_pong(payload)));  // the consumer's answer
  }
  EXPECT_TRUE(run(connection.send_text("after")));

  // Anything more than one pong per ping would come before the text.
  EXPECT_EQ(server.next_received(), (Received{Kind::Pong, "p1", std::nullopt}));
  EXPECT_EQ(server.next_received(), (Received{Kind::Pong, "", std::nullopt}));
  EXPECT_EQ(server.next_received(), (Received{Kind::Text, "after", std::nullopt}));
}

TEST_F(ConnectionTest, CloseFrameCarriesCodeAndReasonWhenItHasThem) {
  const struct {
    std::optional<std::uint16_t> code;
    std::string reason;
  } cases[] = {{1000, "bye"}, {1008, "bad api key"}, {4001, ""}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    WsTestServer server;
    Connection connection = connected(server.url());
    server.wait_connection();
    if (c.code) {
      server.send_close(*c.code, c.reason);
    } else {
      server.send_close_without_code();
    }
    auto frame = read(connection);
    ASSERT_TRUE(frame) << frame.error().text();
    EXPECT_EQ(frame->kind, FrameKind::Close);
    EXPECT_EQ(frame->close, c.code ? std::optional(CloseFrame{*c.code, c.reason}) : std::nullopt);
  }
}

TEST_F(ConnectionTest, DroppedConnectionEndsTheStreamWithAnError) {
  const auto identity = orlenta::test_support::make_self_signed_identity("IP:127.0.0.1");
  for (bool tls : {false, true}) {
    auto server = tls ? std::make_unique<WsTestServer>(identity) : std::make_unique<WsTestServer>();
    auto connected = run(testing::connect_trusting(server->url(), identity.certificate_pem));
    ASSERT_TRUE(connected) << connected.error().text();
    Connection& connection = *connected;
    server->wait_connection();
    server->send_text("last");
    server->drop();
    EXPECT_EQ(read(connection), text("last"));
    auto end = read(connection);
    ASSERT_FALSE(end) << tls;
    EXPECT_EQ(end.error().text(),
              "WebSocket protocol error: Connection reset without closing handshake")
        << tls;
    auto send = run(connection.send_text("late"));
    ASSERT_FALSE(send);
    EXPECT_EQ(send.error().text(), "Trying to work with closed connection");
  }
}

// The client fails the connection and sends its close frame; the peer never answers it and
// keeps the TCP connection open, so only the close wait ends the stream.
TEST_F(ConnectionTest, ProtocolErrorEndsTheStreamThoughThePeerStaysSilent) {
  const auto identity = orlenta::test_support::make_self_signed_identity("IP:127.0.0.1");
  const struct {
    bool tls;
    void (*send)(WsTestServer&);
    std::string error;
  } cases[] = {
      {false, [](WsTestServer& s) { s.send_raw("\xc1\x02hi"); },
       "WebSocket protocol error: The WebSocket frame contained illegal reserved bits"},
      {false, [](WsTestServer& s) { s.send_text("caf\xe9"); },
       "WebSocket protocol error: The WebSocket frame payload was not valid utf8"},
      {true, [](WsTestServer& s) { s.send_raw("\xc1\x02hi"); },
       "WebSocket protocol error: The WebSocket frame contained illegal reserved bits"},
  };
  for (const auto& c : cases) {
    auto server =
        c.tls ? std::make_unique<WsTestServer>(identity) : std::make_unique<WsTestServer>();
    server->set_upgrade(Upgrade::accept_without_reading());
    auto connected = run(testing::connect_trusting(server->url(), identity.certificate_pem));
    ASSERT_TRUE(connected) << connected.error().text();
    server->wait_connection();
    c.send(*server);
    auto end = read(*connected);
    ASSERT_FALSE(end) << c.error;
    EXPECT_EQ(end.error().text(), c.error);
    EXPECT_EQ(read(*connected).error().text(), c.error);
  }
}

// A peer that reads nothing holds a write up: a pong that the read answers a flood of pings
// with, or a send too big for the socket buffers of both ends. Only the write timeout ends
// it, and the read then reports the same failure.
TEST_F(ConnectionTest, WriteThatThePeerTakesNothingOfFailsTheConnection) {
  const auto identity = orlenta::test_support::make_self_signed_identity("IP:127.0.0.1");
  const std::string timed_out = "IO error: Write timed out: the peer took no data for 200 ms";
  // Reads until the stream fails: the frames read and the error.
  auto read_all =
      [](Connection& connection) -> asio::awaitable<std::pair<std::size_t, std::string>> {
    for (std::size_t frames = 0;; ++frames) {
      auto frame = co_await connection.read();
      if (!frame) co_return std::pair(frames, frame.error().text());
    }
  };
  for (bool tls : {false, true}) {
    for (bool pings : {true, false}) {
      SCOPED_TRACE(std::string(tls ? "wss" : "ws") + (pings ? ", ping flood" : ", big send"));
      auto server =
          tls ? std::make_unique<WsTestServer>(identity) : std::make_unique<WsTestServer>();
      server->set_upgrade(Upgrade::accept_without_reading());
      auto connected = run(testing::connect_trusting(
          server->url(), identity.certificate_pem, ConnectOptions{std::chrono::milliseconds(200)}));
      ASSERT_TRUE(connected) << connected.error().text();
      server->wait_connection();
      if (pings) {
        server->flood_pings();
        const auto [frames, error] = run(read_all(*connected));
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(error, timed_out);
      } else {
        auto sent = run(connected->send_text(std::string(64 << 20, 'x')));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text(), timed_out);
      }
      EXPECT_EQ(read(*connected).error().text(), timed_out);
    }
  }
}

// Only a write under way is timed: a connection with nothing to send, or whose writes all
// get through, outlives the write timeout many times over.
TEST_F(ConnectionTest, QuietOrFlowingConnectionIsNeverTimed) {
  using namespace std::chrono_literals;
  WsTestServer server;
  auto connected = run(connect(server.url(), ConnectOptions{100ms}));
  ASSERT_TRUE(connected) << connected.error().text();
  Connection& connection = *connected;
  server.wait_connection();

  auto pending = asio::co_spawn(pool_, connection.read(), asio::use_future);
  std::this_thread::sleep_for(1s);
  server.send_text("after a quiet second");
  EXPECT_EQ(get(pending), text("after a quiet second"));

  constexpr int SENDS = 20;
  for (int i = 0; i < SENDS; ++i) {
    EXPECT_TRUE(run(connection.send_text("tick " + std::to_string(i))));
    std::this_thread::sleep_for(50ms);
  }
  for (int i = 0; i < SENDS; ++i) {
    EXPECT_EQ(server.next_received(),
              (Received{Kind::Text, "tick " + std::to_string(i), std::nullopt}));
  }
  server.send_ping("still there");
  EXPECT_EQ(read(connection), (Frame{FrameKind::Ping, "still there", std::nullopt}));
  EXPECT_EQ(server.next_received(), (Received{Kind::Pong, "still there", std::nullopt}));
}

// The write timeout counts what the peer takes, not write calls: with the send buffer full,
// the kernel wakes a write only once a good part of it has drained, so against a slow
// reader one call waits far longer than the timeout, yet the peer takes data all along.
TEST_F(ConnectionTest, WriteTimeoutCutsOnlyAPeerThatTakesNothing) {
  using namespace std::chrono_literals;
  constexpr auto TIMEOUT = 200ms;
  const auto identity = orlenta::test_support::make_self_signed_identity("IP:127.0.0.1");
  // About 50 KiB a second: draining a third of the send buffer takes several timeouts.
  const Upgrade slow = Upgrade::accept_reading_slowly(1024, 20ms);
  const struct {
    bool tls;
    Upgrade upgrade;
    std::size_t size;   // of the text sent, well past the socket buffers of both ends
    std::string error;  // empty: the send goes through
  } cases[] = {
      {false, slow, 192 << 10, ""},
      {true, slow, 192 << 10, ""},
      {false, Upgrade::accept_without_reading(), 4 << 20,
       "IO error: Write timed out: the peer took no data for 200 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tls ? "wss" : "ws") + (c.error.empty() ? ", slow" : ", none"));
    auto server =
        c.tls ? std::make_unique<WsTestServer>(identity) : std::make_unique<WsTestServer>();
    server->set_upgrade(c.upgrade);
    auto connected = run(testing::connect_trusting(server->url(), identity.certificate_pem,
                                                   ConnectOptions{TIMEOUT}));
    ASSERT_TRUE(connected) << connected.error().text();
    server->wait_connection();
    // A fixed send buffer, which the kernel would otherwise grow as it likes.
    const int send_buffer = 64 << 10;
    ASSERT_EQ(setsockopt(connected->native_handle(), SOL_SOCKET, SO_SNDBUF, &send_buffer,
                         sizeof send_buffer),
              0);
    const auto start = std::chrono::steady_clock::now();
    auto sent = run(connected->send_text(std::string(c.size, 'x')));
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().text();
      EXPECT_GE(std::chrono::steady_clock::now() - start, 5 * TIMEOUT)
          << "the peer's pace should have held the send up for several timeouts";
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text(), c.error);
    }
  }
}

// A peer that floods pings while the caller reads nothing: the connection reads ahead only
// up to its bound and then leaves the rest to TCP, so nothing is dropped, what followed the
// flood still comes after it, and a stop needs no reading.
TEST_F(ConnectionTest, PingFloodIsHeldBackAtTheReadAheadBound) {
  using namespace std::chrono_literals;
  constexpr std::size_t PINGS = 8 * 1024;
  constexpr std::size_t BOUND = 1024 + 16;  // the bound, and the rest of one socket read
  WsTestServer server;
  auto connection = std::make_unique<Connection>(connected(server.url()));
  server.wait_connection();
  server.send_pings(PINGS);
  server.send_text("after the flood");

  const Frame ping{FrameKind::Ping, std::string(125, 'p'), std::nullopt};
  EXPECT_EQ(read(*connection), ping);  // starts the reading
  const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
  while (testing::most_queued_frames(*connection) < 1000) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the read-ahead never filled";
    std::this_thread::sleep_for(10ms);
  }
  // Time for a connection without a bound to run past it.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(testing::most_queued_frames(*connection), BOUND);

  auto rest = run([&]() -> asio::awaitable<std::pair<std::size_t, std::expected<Frame, Error>>> {
    for (std::size_t pings = 1;; ++pings) {
      auto frame = co_await connection->read();
      if (!frame || *frame != ping) co_return std::pair(pings, std::move(frame));
    }
  }());
  EXPECT_EQ(rest.first, PINGS);
  EXPECT_EQ(rest.second, text("after the flood"));
  EXPECT_LE(testing::most_queued_frames(*connection), BOUND);

  // Dropped while a flood without end holds the queue full: the close goes out at once.
  server.flood_pings();
  EXPECT_EQ(read(*connection), ping);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(run(connection->send_close()));
  connection.reset();
  Received next;
  for (next = server.next_received(); next.kind == Kind::Pong; next = server.next_received()) {
  }
  EXPECT_EQ(next, (Received{Kind::Close, "", std::nullopt}));
  EXPECT_EQ(server.next_received().kind, Kind::Disconnected);
}

TEST_F(ConnectionTest, DroppingTheConnectionClosesItsSocket) {
  WsTestServer server;
  {
    Connection connection = connected(server.url());
    server.wait_connection();
  }
  EXPECT_EQ(server.next_received().kind, Kind::Disconnected);
}

TEST_F(ConnectionTest, SendCloseSendsOneCloseFrameWithoutCode) {
  WsTestServer server;
  Connection connection = connected(server.url());
  server.wait_connection();
  EXPECT_TRUE(run(connection.send_close()));
  EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", std::nullopt}));
  auto end = read(connection);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), ErrorKind::ConnectionClosed);
  auto send = run(connection.send_text("late"));
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().kind(), ErrorKind::AlreadyClosed);
}

TEST_F(ConnectionTest, SendCloseCompletesWhileAWriteIsHeldUpByAPeerThatReadsNothing) {
  WsTestServer server;
  server.set_upgrade(Upgrade::accept_without_reading());
  auto connection = std::make_unique<Connection>(connected(server.url()));
  server.wait_connection();
  // Far more than the socket buffers of both ends hold: this write cannot complete.
  auto held =
      asio::co_spawn(pool_, connection->send_text(std::string(64 << 20, 'x')), asio::use_future);
  // The write must be under way (and stuck) before the close, or the close would come first.
  ASSERT_EQ(held.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

  EXPECT_TRUE(run(connection->send_close()));
  auto late = run(connection->send_text("late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::AlreadyClosed);
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Dropped, the connection gives the write a few seconds and then closes the socket.
  connection.reset();
  auto ended = get(held);
  ASSERT_FALSE(ended);
}

// Beast writes the pong to a ping inside the read: against a peer that floods pings and
// reads nothing, that write is held up while the caller has no write of its own under way.
// A close must not wait for it past the close bound.
TEST_F(ConnectionTest, CloseBehindAHeldUpPongEndsWithinTheCloseBound) {
  using namespace std::chrono_literals;
  using namespace asio::experimental::awaitable_operators;
  WsTestServer server;
  server.set_upgrade(Upgrade::accept_without_reading());
  auto connection = std::make_unique<Connection>(connected(server.url()));
  server.wait_connection();
  // A small send buffer, which the kernel would otherwise grow: the pongs fill it sooner.
  const int send_buffer = 16 << 10;
  ASSERT_EQ(setsockopt(connection->native_handle(), SOL_SOCKET, SO_SNDBUF, &send_buffer,
                       sizeof send_buffer),
            0);
  server.flood_pings();
  // Reads until no frame comes for a while: the read is then stuck in a pong's write.
  auto read_until_quiet =
      [](Connection& connection) -> asio::awaitable<std::expected<std::size_t, Error>> {
    auto executor = co_await asio::this_coro::executor;
    for (std::size_t frames = 0;; ++frames) {
      asio::steady_timer pause(executor, 500ms);
      auto next = co_await (connection.read() || pause.async_wait(asio::use_awaitable));
      if (next.index() == 1) co_return frames;
      if (!std::get<0>(next)) co_return std::unexpected(std::get<0>(next).error());
    }
  };
  auto quiet =
      asio::co_spawn(asio::make_strand(pool_), read_until_quiet(*connection), asio::use_future);
  auto frames = get(quiet);
  ASSERT_TRUE(frames) << frames.error().text();
  EXPECT_GT(*frames, 0u);
  auto held = asio::co_spawn(pool_, connection->read(), asio::use_future);
  ASSERT_EQ(held.wait_for(500ms), std::future_status::timeout);

  EXPECT_TRUE(run(connection->send_close()));
  connection.reset();
  // Within the close bound of 5 s, long before the write timeout of 30 s.
  EXPECT_FALSE(get(held));
  EXPECT_EQ(server.next_received().kind, Kind::Disconnected);
}

TEST_F(ConnectionTest, CancelledReadLeavesTheConnectionUsable) {
  using namespace asio::experimental::awaitable_operators;
  WsTestServer server;
  Connection connection = connected(server.url());
  server.wait_connection();

  // The consumer's race: the flag (here a post that completes at once) beats the read.
  auto winner = run([&]() -> asio::awaitable<std::size_t> {
    auto result = co_await (connection.read() || asio::post(asio::use_awaitable));
    co_return result.index();
  }());
  EXPECT_EQ(winner, 1u);

  auto cancelled = cancel_when(connection.read(), [] {});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);

  server.send_text("still here");
  EXPECT_EQ(read(connection), text("still here"));
  EXPECT_TRUE(run(connection.send_close()));
  EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", std::nullopt}));
}

TEST_F(ConnectionTest, SecondReadWhileOneIsPendingIsRefused) {
  using namespace asio::experimental::awaitable_operators;
  WsTestServer server;
  Connection connection = connected(server.url());
  server.wait_connection();
  // On one strand the left read starts first; the refused right one ends the race.
  auto race = asio::co_spawn(asio::make_strand(pool_), connection.read() || connection.read(),
                             asio::use_future);
  auto result = get(race);
  ASSERT_EQ(result.index(), 1u);
  ASSERT_FALSE(std::get<1>(result));
  EXPECT_EQ(std::get<1>(result).error().text(),
            "WebSocket protocol error: Another read is already pending");
  server.send_text("one");
  EXPECT_EQ(read(connection), text("one"));
}

TEST_F(ConnectionTest, ConnectCancelsPromptlyWhileTheServerHangs) {
  const struct {
    Upgrade upgrade;
    bool tls;
  } cases[] = {
      {Upgrade::hang_after_request(), false},  // in the opening handshake
      {Upgrade::hang_after_accept(), true},    // in the TLS handshake
  };
  for (const auto& c : cases) {
    WsTestServer server;
    server.set_upgrade(c.upgrade);
    std::string url = server.url("/api/ws/alerts");
    if (c.tls) url.replace(0, 2, "wss");
    auto result = cancel_when(connect(url), [&] { server.wait_connection(); });
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled) << result.error().text();
  }
}

TEST_F(ConnectionTest, ConnectLosesARaceAgainstAWatchedFlag) {
  using namespace asio::experimental::awaitable_operators;
  WsTestServer server;
  server.set_upgrade(Upgrade::hang_after_request());
  auto strand = asio::make_strand(pool_);
  // A timer used as the flag: `||` cancels the loser only when the winner succeeds, so the
  // wait is read as a tuple instead of throwing when it ends.
  asio::steady_timer flag(strand, asio::steady_timer::time_point::max());
  auto race = [&]() -> asio::awaitable<std::size_t> {
    auto result =
        co_await (connect(server.url()) || flag.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return result.index();
  };
  auto future = asio::co_spawn(strand, race(), asio::use_future);
  server.wait_connection();
  asio::post(strand, [&flag] { flag.cancel(); });
  EXPECT_EQ(get(future), 1u);
}

TEST_F(ConnectionTest, UrlErrorsComeBeforeAnyConnection) {
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"", "HTTP format error: empty string"},
      {"http://127.0.0.1/api/ws/alerts", "URL error: URL scheme not supported"},
      {"WS://127.0.0.1/", "URL error: URL scheme not supported"},
      {"127.0.0.1", "URL error: URL scheme not supported"},
      {"/api/ws/alerts", "URL error: No host name in the URL"},
      {"ws://:8080/", "URL error: URL contains empty host name"},
      {"ws://127.0.0.1\r\nX-Injected: 1/", "HTTP format error: invalid uri character"},
      {"ws://127.0.0.1:99999/", "HTTP format error: invalid port"},
      {"ws://", "HTTP format error: invalid format"},
  };
  for (const auto& c : cases) {
    auto result = connect_to(c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().text(), c.error) << c.url;
  }
}

TEST_F(ConnectionTest, SchemeWithExplicitPortFailsAfterTheTcpConnection) {
  WsTestServer server;
  server.set_upgrade(Upgrade::hang_after_accept());
  auto result = connect_to("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "URL error: URL scheme not supported");
  server.wait_connection();  // the TCP connection was made first
}

TEST_F(ConnectionTest, UpgradeAnsweredWithAnotherStatusIsAnHttpError) {
  const struct {
    unsigned status;
    std::string reason;
    std::string error;
  } cases[] = {
      {401, "Unauthorized", "HTTP error: 401 Unauthorized"},
      {404, "Nope", "HTTP error: 404 Not Found"},
      {200, "OK", "HTTP error: 200 OK"},
      {599, "Odd Status", "HTTP error: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    WsTestServer server;
    server.set_upgrade(Upgrade::refuse(c.status, c.reason));
    auto result = connect_to(server.url("/api/ws/alerts?api_key=wrong"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(server.wait_connection().target, "/api/ws/alerts?api_key=wrong");
  }
}

TEST_F(ConnectionTest, ConnectionDroppedDuringTheHandshake) {
  WsTestServer server;
  server.set_upgrade(Upgrade::drop_after_request());
  auto result = connect_to(server.url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "WebSocket protocol error: Handshake not finished");
}

TEST_F(ConnectionTest, RefusedPortIsAnIoError) {
  asio::io_context context;
  asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto result = connect_to("ws://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "IO error: Connection refused (os error 111)");
}

TEST_F(ConnectionTest, UnknownHostCarriesTheResolversOwnText) {
  // A label over 63 bytes fits in no DNS query, so the resolver fails without asking a
  // server; a ".invalid" name alone would still be sent to the configured one.
  const std::string host = std::string(64, 'a') + ".invalid";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), "18836", &hints, &found);
  ASSERT_NE(code, 0);
  ASSERT_NE(code, EAI_SYSTEM);
  auto result = connect_to("ws://" + host + ":18836/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), std::string("IO error: ") + gai_strerror(code));
}

TEST_F(ConnectionTest, KeepAliveAndNoDelayAreSet) {
  WsTestServer server;
  Connection connection = connected(server.url());
  EXPECT_TRUE(connection.set_tcp_keepalive());
  const struct {
    int level;
    int name;
    int value;
  } options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                 {IPPROTO_TCP, TCP_KEEPIDLE, 30},
                 {IPPROTO_TCP, TCP_KEEPINTVL, 10},
                 {IPPROTO_TCP, TCP_NODELAY, 1}};
  for (const auto& option : options) {
    int value = -1;
    socklen_t size = sizeof value;
    ASSERT_EQ(getsockopt(connection.native_handle(), option.level, option.name, &value, &size), 0);
    EXPECT_EQ(value, option.value) << option.name;
  }
}

class TlsConnectionTest : public ConnectionTest {
 protected:
  static std::string wss(const WsTestServer& server, std::string_view host) {
    return "wss://" + std::string(host) + ":" + std::to_string(server.port()) + "/feed?x=1";
  }
};

TEST_F(TlsConnectionTest, UnknownRootIsRefused) {
  WsTestServer server(orlenta::test_support::make_self_signed_identity("DNS:localhost"));
  auto result = connect_to(wss(server, "localhost"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "IO error: certificate verify failed (SSL routines): self-signed certificate");
}

TEST_F(TlsConnectionTest, TrustedCertificateConnectsWithSniAndHostCheck) {
  const auto identity =
      orlenta::test_support::make_self_signed_identity("DNS:localhost,IP:127.0.0.1");
  const struct {
    std::string host;
    std::string sni;
  } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}};
  for (const auto& c : cases) {
    WsTestServer server(identity);
    auto result = run(testing::connect_trusting(wss(server, c.host), identity.certificate_pem));
    ASSERT_TRUE(result) << result.error().text();
    const auto request = server.wait_connection();
    EXPECT_EQ(request.sni, c.sni);
    EXPECT_EQ(request.target, "/feed?x=1");
    server.send_text("over tls");
    EXPECT_EQ(read(*result), text("over tls"));
    EXPECT_TRUE(run(result->send_close()));
    EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", std::nullopt}));
  }
}

TEST_F(TlsConnectionTest, HostNameMustMatchTheCertificate) {
  const auto identity = orlenta::test_support::make_self_signed_identity("DNS:other.test");
  WsTestServer server(identity);
  auto result = run(testing::connect_trusting(wss(server, "localhost"), identity.certificate_pem));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "IO error: certificate verify failed (SSL routines): hostname mismatch");
}

TEST_F(TlsConnectionTest, HostThatIsNoServerNameIsATlsError) {
  WsTestServer server(orlenta::test_support::make_self_signed_identity("DNS:localhost"));
  // "127.1" resolves to 127.0.0.1 but is neither a DNS name nor a plain IP address.
  auto result = connect_to(wss(server, "127.1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "TLS error: Invalid DNS name");
}

}  // namespace
}  // namespace platform::websocket
