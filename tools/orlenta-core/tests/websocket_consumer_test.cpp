/*
 * Tests a WebSocket consumer by running it against a local test server and checking three things:
 * the events it puts on its channel, the frames the server gets back, and the log lines it writes.
 * Running starts the consumer's run coroutine on a two-thread pool. It keeps the receiving end of
 * the event channel and the sending end of the shutdown flag, so a test drives the server, reads
 * events one at a time and stops the task through the flag. Every blocking wait goes through get,
 * which is bounded by HANG_GUARD, so a stuck consumer fails the test instead of hanging it. The
 * fixture's LogCapture records each test's log lines, which are compared whole, with the level
 * right-aligned in five characters.
 */
#include "orlenta_core/websocket_consumer.hpp"

#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "orlenta_core/server_message.hpp"
#include "orlenta_hang_guard/hang_guard.hpp"
#include "orlenta_ws_test_server/server.hpp"
#include "platform_log/capture.hpp"
#include "platform_log/line_formatter.hpp"

namespace orlenta::core {
namespace {

namespace asio = boost::asio;
using orlenta::test_support::bound_text;
using orlenta::test_support::Received;
using orlenta::test_support::scaled;
using orlenta::test_support::Upgrade;
using orlenta::test_support::WsTestServer;
using platform::async::make_channel;
using platform::async::make_watch;
using platform::async::Receiver;
using platform::async::WatchSender;
using Kind = Received::Kind;
using Lines = std::vector<std::string>;
using Duration = std::chrono::steady_clock::duration;

// Hang guards only: nothing in these tests waits for time to pass.
const auto HANG_GUARD = scaled(std::chrono::seconds(10));
// A reconnect wait that no test sees end by itself.
constexpr Duration NEVER = std::chrono::hours(1);
// A reconnect wait short enough to retry at once.
constexpr Duration BRIEF = std::chrono::milliseconds(10);

// Only the symbol varies, so describe can tell rows apart by it alone. The same row is spliced
// into both the object form and the array form of an Alert message.
std::string row_json(const std::string& symbol) {
  return R"({"timestamp":"2024-03-08T14:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.5,"move_percent":4.2,"volume":1500000,)"
         R"("volume_display":"1.5M","volume_ratio":3.5,"tier":"A","tier_display":"A",)"
         R"("details":"Lvl: $12.00","recommendation":"TAKE","confidence_score":0.75,)"
         R"("reasoning":["Clean break"]})";
}

// The object form {"type":"Alert","data":row}. FramesBecomeEventsInOrder also sends ["Alert",row],
// and both forms are expected to become a Row event.
std::string alert_message(const std::string& symbol) {
  return R"({"type":"Alert","data":)" + row_json(symbol) + "}";
}

// "type" comes after "data" here, so the consumer is checked not to depend on key order; the
// message is expected to give "News ACME".
const std::string NEWS_MESSAGE =
    R"({"data":{"symbol":"ACME","timestamp":"2024-03-08T14:30:00Z","has_breaking_news":true,)"
    R"("articles":[],"lookback_minutes":30,"keywords":["wins"],"news_sentiment":null},)"
    R"("type":"NewsContext"})";

// Turns an event into a short string that tests compare: the alternative's name plus the row's or
// news's symbol, or the error text. Any payload alternative not matched here comes out as "Alert".
std::string describe(const AlertEvent& event) {
  if (const auto* row = std::get_if<AlertEvent::Row>(&event.payload)) {
    return "Row " + row->row.symbol;
  }
  if (const auto* news = std::get_if<AlertEvent::News>(&event.payload)) {
    return "News " + news->context.symbol;
  }
  if (std::holds_alternative<AlertEvent::Connected>(event.payload)) return "Connected";
  if (std::holds_alternative<AlertEvent::Disconnected>(event.payload)) return "Disconnected";
  if (const auto* error = std::get_if<AlertEvent::Error>(&event.payload)) {
    return "Error " + error->text;
  }
  return "Alert";
}

// Waits at most HANG_GUARD and throws a runtime_error naming the bound, which fails the test
// through gtest instead of blocking it; future.get() rethrows any exception the coroutine ended
// with.
template <class T>
T get(std::future<T>& future) {
  if (future.wait_for(HANG_GUARD) != std::future_status::ready) {
    throw std::runtime_error("consumer still busy after " + bound_text(HANG_GUARD));
  }
  return future.get();
}

// The next event as the event loop would see it: the event's description, or "closed".
std::string next_event(asio::thread_pool& pool, Receiver<AlertEvent>& events) {
  // recv runs on the pool's threads, so the caller's thread only blocks inside get, bounded by
  // HANG_GUARD.
  auto future = asio::co_spawn(pool, events.recv(), asio::use_future);
  auto event = get(future);
  // An empty result is reported as "closed"; tests expect it once the consumer's task has ended.
  return event ? describe(*event) : "closed";
}

// A consumer task on a pool of two threads, as the program's runtime runs it, with the
// other ends of its event channel and shutdown flag.
class Running {
 public:
  // The channel and the watch are split in two: run gets the event sender and the flag receiver,
  // and this object keeps the event receiver and the flag sender. The task starts at once on
  // pool_, and done_ becomes ready when run returns. A starting flag of true tests the consumer's
  // check before its first connection.
  Running(std::string url, Duration reconnect_delay, bool flag = false,
          Duration write_timeout = platform::websocket::WRITE_TIMEOUT)
      : consumer_(url) {
    auto channel = make_channel<AlertEvent>();
    auto watch = make_watch(flag);
    events_.emplace(std::move(channel.receiver));
    shutdown_.emplace(std::move(watch.sender));
    done_ = asio::co_spawn(pool_,
                           consumer_.run(std::move(channel.sender), std::move(watch.receiver),
                                         reconnect_delay, write_timeout),
                           asio::use_future);
  }

  // Sends true so that a test which failed before calling stop still lets the task end. done_ is
  // no longer valid once wait_end has taken its result, and then the wait is skipped; the wait is
  // bounded and its outcome ignored, so the destructor does not throw.
  ~Running() {
    shutdown_->send(true);
    if (done_.valid()) done_.wait_for(HANG_GUARD);
  }

  // Needs events_ to hold a receiver, so it must not be called after drop_receiver.
  std::string next_event() { return orlenta::core::next_event(pool_, *events_); }

  // Any value may be sent: FlagChangedToFalseDuringTheWaitReconnectsAtOnce sends false to wake the
  // reconnect wait without asking for a stop.
  void set_flag(bool value) { shutdown_->send(value); }

  // As when the event loop has ended: later sends find no receiver.
  void drop_receiver() { events_.reset(); }

  // Sets the flag and waits until the task has ended.
  void stop() {
    set_flag(true);
    wait_end();
  }

  // get takes done_'s result, which a std::future gives only once, so stop or wait_end can run
  // only once per object.
  void wait_end() { get(done_); }

 private:
  // Members are destroyed in reverse order, so pool_'s threads are joined before shutdown_,
  // events_ and consumer_ go; the task on pool_ was made from consumer_.
  WebSocketConsumer consumer_;
  // Optional so that drop_receiver can destroy the receiver while the task keeps sending.
  std::optional<Receiver<AlertEvent>> events_;
  // Filled in the constructor body from the split watch; the destructor and set_flag dereference
  // it.
  std::optional<WatchSender<bool>> shutdown_;
  // Two threads, as the program's runtime runs the consumer.
  asio::thread_pool pool_{2};
  std::future<void> done_;
};

std::string prefix(const WsTestServer& server) {
  return "ws://127.0.0.1:" + std::to_string(server.port());
}

// At most count leading lines; min keeps the end iterator in range, so a count of 5 with 3 lines
// logged gives all 3.
Lines first(const Lines& lines, std::size_t count) {
  return Lines(lines.begin(), lines.begin() + std::min(count, lines.size()));
}

// LogCapture is built for each test before its body runs, so every line the test causes is
// recorded; tests with several cases call clear() between them.
class WebSocketConsumerTest : public ::testing::Test {
 protected:
  platform::log::LogCapture log_;
};

// Only alerts, news and status messages become events, in the order they were sent; status
// connected=true and connected=false map to Connected and Disconnected. Binary frames and unasked
// pongs give only a DEBUG line, and alert rows give no log line at all.
TEST_F(WebSocketConsumerTest, FramesBecomeEventsInOrder) {
  WsTestServer server;
  Running consumer(server.url("/api/ws/alerts?api_key=s3cret&v=2"), NEVER);
  // The server gets the query as given, key included; only the logged URL replaces the api_key
  // value with *** and keeps the other parameters.
  EXPECT_EQ(server.wait_connection().target, "/api/ws/alerts?api_key=s3cret&v=2");
  EXPECT_EQ(consumer.next_event(), "Connected");

  server.send_text(alert_message("ACME"));
  server.send_text(NEWS_MESSAGE);
  server.send_text(R"({"type":"Status","data":{"connected":true}})");
  server.send_text(R"({"data":{"connected":false,"why":"upstream"},"type":"Status"})");
  server.send_binary(std::string("\x00\x01", 2));
  server.send_pong("unasked");
  // The array form of an Alert message, expected to become the same kind of Row event as the
  // object form.
  server.send_text(R"(["Alert",)" + row_json("BETA") + "]");
  for (const char* expected : {"Row ACME", "News ACME", "Connected", "Disconnected", "Row BETA"}) {
    EXPECT_EQ(consumer.next_event(), expected);
  }
  // After a stop, no Disconnected event comes before the channel reports "closed".
  consumer.stop();
  EXPECT_EQ(consumer.next_event(), "closed");

  EXPECT_EQ(
      log_.lines(),
      (Lines{
          " INFO Connecting to WebSocket: " + prefix(server) + "/api/ws/alerts?api_key=***&v=2",
          " INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)",
          "DEBUG Received NewsContext for ACME",
          "DEBUG Received status: connected=true",
          "DEBUG Received status: connected=false",
          "DEBUG Received binary message (ignored)",
          "DEBUG Received WebSocket pong",
          " INFO Shutdown signal received, closing WebSocket",
      }));
}

// A WS ping is answered by a pong with the same bytes, including a zero byte and a 0xff byte. Each
// app-level ping, in either its object form or its array form, is answered by PONG_TEXT as a text
// frame.
TEST_F(WebSocketConsumerTest, PingsAreAnsweredByteForByte) {
  WsTestServer server;
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");

  const std::string payload("\x00p\xff", 3);
  server.send_ping(payload);
  server.send_text(R"({"type":"Ping"})");
  server.send_text(R"(["Ping",null])");
  // Waiting for this alert's Row shows that the three pings sent before it have been read.
  server.send_text(alert_message("ACME"));
  EXPECT_EQ(consumer.next_event(), "Row ACME");
  consumer.stop();

  // Anything sent twice would come before the close frame.
  EXPECT_EQ(server.next_received(), (Received{Kind::Pong, payload, std::nullopt}));
  // One text pong per app-level ping form. The second check pins the text of PONG_TEXT itself.
  for (int i = 0; i < 2; ++i) {
    const Received pong = server.next_received();
    EXPECT_EQ(pong, (Received{Kind::Text, std::string(PONG_TEXT), std::nullopt}));
    EXPECT_EQ(pong.payload, R"({"type":"Pong"})");
  }
  EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", std::nullopt}));

  const Lines lines = log_.lines();
  // The first two lines hold the URL, so only the lines after them are compared.
  ASSERT_GE(lines.size(), 2u);  // connecting and connected
  EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
            (Lines{" INFO Received WS ping, sending WS pong",
                   " INFO Received app-level ping, sending text pong",
                   " INFO Received app-level ping, sending text pong",
                   " INFO Shutdown signal received, closing WebSocket"}));
}

// Once the event receiver is gone, sends to the channel fail silently: the consumer keeps the
// connection, still logs status messages and answers pings, and logs nothing about the lost
// events.
TEST_F(WebSocketConsumerTest, ReceiverGoneChangesNothing) {
  WsTestServer server;
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  consumer.drop_receiver();
  server.send_text(alert_message("ACME"));
  server.send_text(R"({"type":"Status","data":{"connected":false}})");
  server.send_text(R"({"type":"Ping"})");
  // This pong shows the consumer is still reading after two sends found no receiver.
  EXPECT_EQ(server.next_received(), (Received{Kind::Text, std::string(PONG_TEXT), std::nullopt}));
  consumer.stop();
  EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", std::nullopt}));
  const Lines lines = log_.lines();
  ASSERT_GE(lines.size(), 2u);  // connecting and connected
  EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
            (Lines{"DEBUG Received status: connected=false",
                   " INFO Received app-level ping, sending text pong",
                   " INFO Shutdown signal received, closing WebSocket"}));
}

TEST_F(WebSocketConsumerTest, UnreadableFramesAreLoggedAndSkipped) {
  const struct {
    std::string frame;
    std::string line;
  } cases[] = {
      {"not json",
       " WARN Failed to parse WebSocket message: expected ident at line 1 column 2 - not json"},
      {R"({"type":"alert","data":{}})",
       " WARN Failed to parse WebSocket message: unknown variant `alert`, expected one of "
       "`Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 15 - "
       R"({"type":"alert","data":{}})"},
      {R"({"type":"Status"})",
       " WARN Failed to parse WebSocket message: missing field `data` at line 1 column 17 - "
       R"({"type":"Status"})"},
      // Control characters from the network stay inside one log line.
      {"{\"type\":\"Ping\",\n\"data\":\x1b[31m}",
       " WARN Failed to parse WebSocket message: expected value at line 2 column 8 - "
       R"({"type":"Ping",\n"data":\u{1b}[31m})"},
      {"",
       " WARN Failed to parse WebSocket message: EOF while parsing a value at line 1 column 0 - "},
  };
  WsTestServer server;
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  for (const auto& c : cases)
    server.send_text(c.frame);
  server.send_text(alert_message("ACME"));
  // Reading this Row shows that every unreadable frame sent before it has been handled.
  EXPECT_EQ(consumer.next_event(), "Row ACME");

  // Read before any stop, so there is no shutdown line yet: two connect lines plus exactly one
  // line per case. The destructor stops the task afterwards.
  const Lines lines = log_.lines();
  ASSERT_EQ(lines.size(), 2 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[2 + i], cases[i].line);
  }
}

// A huge unreadable frame gives one log line, cut at the bound with the marker.
TEST_F(WebSocketConsumerTest, AHugeUnreadableFrameGivesOneCutLogLine) {
  // A second capture whose lines are the formatted output, each ending in "\n", so the length
  // bound and the cut marker can be checked.
  platform::log::LogFileCapture log;
  WsTestServer server;
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  // 4 << 20 is 4,194,304 'x' bytes inside a string that is never closed, so the frame cannot
  // parse.
  server.send_text("{\"type\":\"Alert\",\"data\":\"" + std::string(4 << 20, 'x'));
  server.send_text(alert_message("ACME"));
  EXPECT_EQ(consumer.next_event(), "Row ACME");
  consumer.stop();

  Lines refusals;
  for (const auto& line : log.lines())
    if (line.find(" WARN Failed to parse WebSocket message: ") != std::string::npos)
      refusals.push_back(line);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_LE(refusals[0].size(), platform::log::MAX_LINE_BYTES);
  // On failure only the tail is printed, where the marker should be.
  EXPECT_TRUE(refusals[0].ends_with(std::string(platform::log::CUT_MARKER) + "\n"))
      << refusals[0].substr(refusals[0].size() - 100);
}

// Four ways a connection ends: a close frame with code 1000, one with code 4001 and a newline in
// its reason, one with no code, and a dropped TCP connection. Each gives a Disconnected event and
// an ERROR line, then a new connection to the same server. Close frames also log an INFO line with
// the frame, and the reason's newline is written escaped.
TEST_F(WebSocketConsumerTest, EndedConnectionIsFollowedByANewOne) {
  const struct {
    void (*end)(WsTestServer&);
    Lines lines;
  } cases[] = {
      {[](WsTestServer& s) { s.send_close(1000, "bye"); },
       {R"( INFO Alert WS: received Close frame from server: Some(CloseFrame { code: Normal, reason: "bye" }))",
        "ERROR WebSocket error: Connection closed by server"}},
      {[](WsTestServer& s) { s.send_close(4001, "bad\nkey"); },
       {R"( INFO Alert WS: received Close frame from server: Some(CloseFrame { code: Library(4001), reason: "bad\nkey" }))",
        "ERROR WebSocket error: Connection closed by server"}},
      {[](WsTestServer& s) { s.send_close_without_code(); },
       {" INFO Alert WS: received Close frame from server: None",
        "ERROR WebSocket error: Connection closed by server"}},
      {[](WsTestServer& s) { s.drop(); },
       {"ERROR WebSocket error: WebSocket receive error: WebSocket protocol error: Connection "
        "reset without closing handshake"}},
  };
  WsTestServer server;
  // BRIEF makes each reconnect follow at once; wait_connection then blocks until it arrives.
  Running consumer(server.url("/api/ws/alerts"), BRIEF);
  const Lines connecting = {
      " INFO Connecting to WebSocket: " + prefix(server) + "/api/ws/alerts",
      " INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"};
  Lines expected;
  // Each case adds its connect lines, its own lines and the reconnect line. The last connection is
  // ended by stop, which adds the shutdown line instead.
  for (const auto& c : cases) {
    server.wait_connection();
    EXPECT_EQ(consumer.next_event(), "Connected");
    c.end(server);
    EXPECT_EQ(consumer.next_event(), "Disconnected");
    expected.insert(expected.end(), connecting.begin(), connecting.end());
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(" INFO Reconnecting to WebSocket...");
  }
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  consumer.stop();
  expected.insert(expected.end(), connecting.begin(), connecting.end());
  expected.push_back(" INFO Shutdown signal received, closing WebSocket");
  EXPECT_EQ(log_.lines(), expected);
  EXPECT_EQ(consumer.next_event(), "closed");
}

// A broken frame fails the connection; the server answers neither that nor the close frame
// and keeps the TCP connection open.
TEST_F(WebSocketConsumerTest, ProtocolErrorFromASilentServerIsFollowedByANewConnection) {
  // Each case sends one frame the consumer must refuse: one with reserved bits set, or a text
  // payload with a byte that is not valid UTF-8.
  const struct {
    void (*send)(WsTestServer&);
    std::string line;
  } cases[] = {
      {[](WsTestServer& s) { s.send_raw("\xc1\x02hi"); },  // RSV1 set
       "ERROR WebSocket error: WebSocket receive error: WebSocket protocol error: The WebSocket "
       "frame contained illegal reserved bits"},
      {[](WsTestServer& s) { s.send_text("caf\xe9"); },
       "ERROR WebSocket error: WebSocket receive error: WebSocket protocol error: The WebSocket "
       "frame payload was not valid utf8"},
  };
  WsTestServer server;
  // The server never reads the consumer's close frame or replies, so the consumer has to drop the
  // connection on its own before reconnecting.
  server.set_upgrade(Upgrade::accept_without_reading());
  Running consumer(server.url(), BRIEF);
  const Lines connecting = {
      " INFO Connecting to WebSocket: " + prefix(server) + "/",
      " INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"};
  Lines expected;
  for (const auto& c : cases) {
    server.wait_connection();
    EXPECT_EQ(consumer.next_event(), "Connected");
    c.send(server);
    EXPECT_EQ(consumer.next_event(), "Disconnected");
    expected.insert(expected.end(), connecting.begin(), connecting.end());
    expected.push_back(c.line);
    expected.push_back(" INFO Reconnecting to WebSocket...");
  }
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  consumer.stop();
  expected.insert(expected.end(), connecting.begin(), connecting.end());
  expected.push_back(" INFO Shutdown signal received, closing WebSocket");
  EXPECT_EQ(log_.lines(), expected);
}

// A stop while connected sends exactly one close frame, posts no Disconnected event and logs no
// ERROR line. The server then sees the TCP connection end and nothing else.
TEST_F(WebSocketConsumerTest, ShutdownWhileConnectedSendsOneCloseFrame) {
  WsTestServer server;
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  consumer.stop();
  EXPECT_EQ(consumer.next_event(), "closed");  // no Disconnected
  EXPECT_EQ(server.next_received(), (Received{Kind::Close, "", std::nullopt}));
  EXPECT_EQ(server.next_received().kind, Kind::Disconnected);  // and nothing more
  EXPECT_EQ(log_.lines().back(), " INFO Shutdown signal received, closing WebSocket");
  EXPECT_THAT(log_.lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("ERROR"))));
}

// A stop must end the task even while it is blocked writing a pong to a server that reads nothing.
TEST_F(WebSocketConsumerTest, ShutdownWhileAPongIsHeldUpByAServerThatReadsNothing) {
  WsTestServer server;
  server.set_upgrade(Upgrade::accept_without_reading());
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");

  // Far more pong text than the socket buffers of both ends hold: the consumer ends up
  // waiting for a pong to be written. A pause in its log lines is the only sign of that.
  server.send_flood({5'000'000, [](std::size_t) { return std::string(R"({"type":"Ping"})"); },
                     std::chrono::milliseconds(0)});
  // The loop polls every 200 ms and clears the capture each time, so it sees only new lines. It
  // ends at the first poll that finds no new lines after some were seen, which shows the consumer
  // has stalled on a write.
  std::size_t answered = 0;
  // Some 100,000 pongs fill the buffers: over 10 s in an optimized build.
  const auto guard = scaled(std::chrono::seconds(60));
  const auto give_up = std::chrono::steady_clock::now() + guard;
  for (;;) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < give_up)
        << "the consumer's log had no pause within " << bound_text(guard) << " (" << answered
        << " lines)";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Only the lines since the last look, so that each poll stays cheap.
    const auto fresh = log_.lines();
    log_.clear();
    // answered > 0 keeps an empty first poll, taken before any pong was logged, from counting as
    // the pause.
    if (fresh.empty() && answered > 0) break;
    answered += fresh.size();
  }
  // Since the flood only stops at a stall, the task is still held up on a write here; stop's wait
  // is bounded by HANG_GUARD.
  consumer.stop();
  const Lines lines = log_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " INFO Shutdown signal received, closing WebSocket");
}

// A server that floods pings and reads nothing: the pongs fill the socket until one is held
// up, the write timeout fails the connection and a new one follows.
TEST_F(WebSocketConsumerTest, ServerThatFloodsPingsAndReadsNothingIsFollowedByANewConnection) {
  WsTestServer server;
  server.set_upgrade(Upgrade::accept_without_reading());
  // A write timeout of 200 ms, which matches the "200 ms" in the expected error line.
  Running consumer(server.url(), BRIEF, false, std::chrono::milliseconds(200));
  server.wait_connection();
  // Changed after the first connection is accepted, so only the reconnect gets a normal upgrade.
  server.set_upgrade(Upgrade::accept());  // the next connection is a healthy one
  EXPECT_EQ(consumer.next_event(), "Connected");
  server.flood_pings();
  EXPECT_EQ(consumer.next_event(), "Disconnected");
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Connected");
  consumer.stop();

  Lines lines;
  std::size_t answered = 0;
  // WS pong lines are counted apart, since how many fit before the write stalls varies; every
  // other line must match exactly.
  for (auto& line : log_.lines()) {
    if (line == " INFO Received WS ping, sending WS pong") {
      ++answered;
    } else {
      lines.push_back(std::move(line));
    }
  }
  // At least one pong logged shows the pings were being answered before the stall.
  EXPECT_GT(answered, 0u);
  const Lines connecting = {
      " INFO Connecting to WebSocket: " + prefix(server) + "/",
      " INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"};
  EXPECT_EQ(lines, (Lines{connecting[0], connecting[1],
                          "ERROR WebSocket error: WebSocket receive error: IO error: Write timed "
                          "out: the peer took no data for 200 ms",
                          " INFO Reconnecting to WebSocket...", connecting[0], connecting[1],
                          " INFO Shutdown signal received, closing WebSocket"}));
}

// A refused upgrade gives Disconnected with no Connected event. With NEVER the reconnect wait
// would last an hour, so ending it at the stop shows that the wait watches the flag. Neither a
// reconnect line nor a shutdown line is logged.
TEST_F(WebSocketConsumerTest, ShutdownDuringTheReconnectWaitEndsItAtOnce) {
  WsTestServer server;
  server.set_upgrade(Upgrade::refuse(401, "Unauthorized"));
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Disconnected");
  consumer.stop();
  EXPECT_EQ(consumer.next_event(), "closed");
  EXPECT_EQ(log_.lines(), (Lines{" INFO Connecting to WebSocket: " + prefix(server) + "/",
                                 "ERROR WebSocket error: HTTP error: 401 Unauthorized"}));
}

// Sending false changes the flag without asking for a stop; it ends the wait early, and the next
// attempt follows with no "Reconnecting" line between the two attempts.
TEST_F(WebSocketConsumerTest, FlagChangedToFalseDuringTheWaitReconnectsAtOnce) {
  WsTestServer server;
  server.set_upgrade(Upgrade::refuse(401, "Unauthorized"));
  Running consumer(server.url(), NEVER);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Disconnected");
  consumer.set_flag(false);
  server.wait_connection();
  EXPECT_EQ(consumer.next_event(), "Disconnected");
  consumer.stop();
  const Lines attempt = {" INFO Connecting to WebSocket: " + prefix(server) + "/",
                         "ERROR WebSocket error: HTTP error: 401 Unauthorized"};
  Lines expected = attempt;
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(log_.lines(), expected);
}

// In each case the server stalls at a different point while connecting. Stop must end the attempt
// and log "Shutdown requested, stopping WebSocket consumer" rather than the closing line, with no
// error.
TEST_F(WebSocketConsumerTest, ShutdownWhileTheServerHangsInTheHandshake) {
  const struct {
    Upgrade upgrade;
    bool tls;
  } cases[] = {
      {Upgrade::hang_after_accept(), false},   // the upgrade request is never read
      {Upgrade::hang_after_request(), false},  // it is read and never answered
      {Upgrade::hang_after_accept(), true},    // the TLS handshake is never answered
  };
  for (const auto& c : cases) {
    // One fixture covers every case, so the lines of the earlier cases are dropped; server and
    // consumer are rebuilt in each pass.
    log_.clear();
    WsTestServer server;
    server.set_upgrade(c.upgrade);
    std::string url = server.url("/api/ws/alerts");
    // "ws" becomes "wss", so the consumer starts a TLS handshake with a server that never answers
    // it.
    if (c.tls) url.replace(0, 2, "wss");
    Running consumer(url, NEVER);
    server.wait_connection();
    consumer.stop();
    EXPECT_EQ(consumer.next_event(), "closed") << url;
    EXPECT_EQ(log_.lines(), (Lines{" INFO Connecting to WebSocket: " + url,
                                   " INFO Shutdown requested, stopping WebSocket consumer"}))
        << url;
  }
}

// Each bad URL or failing server gives Disconnected, an ERROR line with the reason and, after
// BRIEF, a second attempt that fails the same way.
TEST_F(WebSocketConsumerTest, EveryConnectFailureIsLoggedAndRetried) {
  asio::io_context context;
  // Binding to port 0 gets a port from the OS, which is closed again so that the test can expect
  // "Connection refused" there.
  asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string closed_port = std::to_string(probe.local_endpoint().port());
  probe.close();
  WsTestServer plain;
  const std::string plain_port = std::to_string(plain.port());
  WsTestServer refusing;
  refusing.set_upgrade(Upgrade::refuse(403, "Go Away"));
  WsTestServer tls(orlenta::test_support::make_self_signed_identity("IP:127.0.0.1"));
  const std::string tls_port = std::to_string(tls.port());
  // A label over 63 bytes: the resolver refuses the name without asking a DNS server.
  const std::string unknown_host = std::string(64, 'a') + ".invalid";
  // The same name is looked up with getaddrinfo and the test asserts that it fails, so the
  // expected text is gai_strerror of this system's own error code, not a fixed string.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(unknown_host.c_str(), "18836", &hints, &found);
  ASSERT_NE(lookup, 0);

  // shown is the URL as it is logged: api_key values become ***, and CR and LF are written as \r
  // and \n.
  const struct {
    std::string url;
    std::string shown;  // in "Connecting to WebSocket: {}"
    std::string error;
  } cases[] = {
      {"", "", "HTTP format error: empty string"},
      {"http://127.0.0.1/api/ws/alerts", "http://127.0.0.1/api/ws/alerts",
       "URL error: URL scheme not supported"},
      {"http://127.0.0.1:" + plain_port + "/", "http://127.0.0.1:" + plain_port + "/",
       "URL error: URL scheme not supported"},
      {"/api/ws/alerts?api_key=k", "/api/ws/alerts?api_key=***",
       "URL error: No host name in the URL"},
      {"ws://:8080/", "ws://:8080/", "URL error: URL contains empty host name"},
      {"ws://", "ws://", "HTTP format error: invalid format"},
      {"ws://127.0.0.1\r\nX-Injected: 1/", "ws://127.0.0.1\\r\\nX-Injected: 1/",
       "HTTP format error: invalid uri character"},
      {"ws://127.0.0.1:99999/", "ws://127.0.0.1:99999/", "HTTP format error: invalid port"},
      {"ws://127.0.0.1:" + closed_port + "/", "ws://127.0.0.1:" + closed_port + "/",
       "IO error: Connection refused (os error 111)"},
      {refusing.url("/api/ws/alerts?api_key=wrong"),
       prefix(refusing) + "/api/ws/alerts?api_key=***", "HTTP error: 403 Forbidden"},
      {tls.url(), tls.url(),
       "IO error: certificate verify failed (SSL routines): self-signed certificate"},
      {"wss://127.1:" + tls_port + "/", "wss://127.1:" + tls_port + "/",
       "TLS error: Invalid DNS name"},
      {"ws://" + unknown_host + ":18836/", "ws://" + unknown_host + ":18836/",
       std::string("IO error: ") + gai_strerror(lookup)},
  };
  for (const auto& c : cases) {
    log_.clear();
    // Two Disconnected events mean two attempts. Only the first five lines are compared, since
    // further retries may be logged before the stop.
    Running consumer(c.url, BRIEF);
    EXPECT_EQ(consumer.next_event(), "Disconnected") << c.url;
    EXPECT_EQ(consumer.next_event(), "Disconnected") << c.url;
    consumer.stop();
    const Lines attempt = {" INFO Connecting to WebSocket: " + c.shown,
                           "ERROR WebSocket error: " + c.error};
    EXPECT_EQ(first(log_.lines(), 5),
              (Lines{attempt[0], attempt[1], " INFO Reconnecting to WebSocket...", attempt[0],
                     attempt[1]}))
        << c.url;
  }
}

// A flag that is true at the start ends the task before any connection, with only the
// shutdown-requested line. wait_end is used because nothing is left to stop.
TEST_F(WebSocketConsumerTest, FlagAlreadySetAtTheStart) {
  WsTestServer server;
  Running consumer(server.url(), NEVER, true);
  consumer.wait_end();
  EXPECT_EQ(consumer.next_event(), "closed");
  EXPECT_EQ(log_.lines(), (Lines{" INFO Shutdown requested, stopping WebSocket consumer"}));
}

// The program keeps the flag's sender until the consumer has ended; should it go while the
// flag is false, the flag can never ask for a stop and must not keep the loop busy.
TEST_F(WebSocketConsumerTest, FlagWithoutSendersLeavesTheConnectionWorking) {
  WsTestServer server;
  WebSocketConsumer consumer(server.url());
  auto channel = make_channel<AlertEvent>();
  auto watch = make_watch(false);
  asio::thread_pool pool(2);
  // connect_and_consume is run directly, on a strand, so its std::expected result can be checked;
  // this test holds the channel and the watch itself.
  auto done = asio::co_spawn(asio::make_strand(pool),
                             consumer.connect_and_consume(channel.sender, watch.receiver),
                             asio::use_future);
  server.wait_connection();
  EXPECT_EQ(next_event(pool, channel.receiver), "Connected");
  { auto gone = std::move(watch.sender); }
  server.send_text(alert_message("ACME"));
  // This Row shows that the loop still reads frames once the flag has no sender.
  EXPECT_EQ(next_event(pool, channel.receiver), "Row ACME");
  server.send_close_without_code();
  // A close frame without a code ends connect_and_consume with an Error of "Connection closed by
  // server", the same text that EndedConnectionIsFollowedByANewOne sees in its ERROR line.
  EXPECT_EQ(get(done), std::unexpected(WebSocketConsumer::Error{"Connection closed by server"}));
}

}  // namespace
}  // namespace orlenta::core
