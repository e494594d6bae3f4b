/*
 * Integration tests that run an AlertConsumer against a live AMQP broker and check the events it
 * emits, the lines it logs and what it leaves in its queues. Each test takes fresh names from
 * ConsumerTest::names, runs an awaitable body on a context of its own through drive, and starts
 * the consumer with start, which spawns its run and hands back a Feed holding the event receiver,
 * the shutdown flag's sender and the channel that carries run's result. The body then publishes
 * through the admin connection, stages broker faults (deleted queues or exchanges, connections
 * closed at the broker, a TcpRelay that is cut or stops accepting), and compares Feed events and
 * captured log lines. A LogCapture is made before start so the set-up lines are caught, and
 * first_check_done is awaited before any fault so the maintenance's first check cannot mix into
 * the lines under test. TearDown deletes every queue and exchange a test recorded.
 */
#include "orlenta_core/alert_consumer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker_test_support.hpp"
#include "platform_log/capture.hpp"
#include "platform_log/line_formatter.hpp"

namespace orlenta::core {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using platform::amqp::Channel;
using platform::amqp::Connection;
using platform::amqp::QueueDeclareOptions;
using platform::amqp::QueueInfo;
using platform::amqp::testing::broker_url;
using platform::amqp::testing::TcpRelay;
using platform::amqp::testing::unique_name;
using platform::amqp::testing::wait_until;
using platform::async::Receiver;
using platform::async::WatchSender;
using platform::log::LogCapture;
using quorbinet::types::EvaluatedAlert;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;
using RunResult = std::expected<void, platform::error::Error>;
using namespace std::chrono_literals;

// Runs a test body on a context of its own until it finishes. The maintenance task of a
// consumer never ends, so the context is then stopped, as the program's runtime is at exit,
// and kept rather than destroyed: a broker reply still under way must find its executor.
void drive(awaitable<void> body, std::chrono::seconds hang_guard = 60s) {
  // A heap vector that nothing here deletes, so every parked context outlives the test and static
  // destruction; each call of drive adds one.
  static auto* parked = new std::vector<asio::io_context*>;
  auto* context = new asio::io_context;
  parked->push_back(context);
  // These locals are captured by reference in the completion handler, which can only run inside
  // run_for below while this frame is still alive.
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(*context, std::move(body), [&, context](std::exception_ptr e) {
    failure = e;
    done = true;
    // Stopping ends run_for as soon as the body completes, leaving the maintenance task and any
    // pending broker operations unrun on the parked context.
    context->stop();
  });
  // Returns either when the handler stops the context or after hang_guard (60 seconds by default),
  // whichever comes first.
  context->run_for(hang_guard);
  // done is still false only when the body had not completed within the guard.
  if (!done) throw std::runtime_error("hang guard: the test body did not finish");
  // An exception that escaped the body is rethrown on the test thread so the test framework
  // reports it as a failure of this test.
  if (failure) std::rethrow_exception(failure);
}

// The six realistic bodies, one per alert kind.
std::vector<std::string> alert_bodies() {
  std::vector<std::string> bodies;
  // The order is fixed, and tests pick fixtures by index: 0 is hod_break, 1 lod_break, 2
  // volume_acceleration, 3 top_reversal.
  for (const char* kind : {"hod_break", "lod_break", "volume_acceleration", "top_reversal",
                           "bottom_reversal", "squeeze"}) {
    // The path is the ALERT_FIXTURES directory joined with the kind and a .json suffix.
    std::ifstream file(fmt::format("{}/{}.json", ALERT_FIXTURES, kind));
    if (!file) throw std::runtime_error(fmt::format("missing alert fixture {}", kind));
    std::stringstream text;
    // Streams the whole file buffer, so the body is kept exactly as stored, whitespace included.
    text << file.rdbuf();
    bodies.push_back(text.str());
  }
  return bodies;
}

// Parses a body the way the consumer must, and throws when it does not read, so a broken fixture
// fails the test rather than yielding a default record.
EvaluatedAlert record_of(const std::string& body) {
  auto alert = EvaluatedAlert::from_json_bytes(std::string_view(body));
  if (!alert) throw std::runtime_error("fixture does not read: " + alert.error().to_string());
  return std::move(*alert);
}

// Keep such temporaries out of a full expression that holds a co_await: g++ 12 may destroy
// one made before the suspension.
std::string alert_event(const std::string& body) {
  // Gives the string that describe produces for the Alert event of this body; for a body whose
  // symbol is ABC the result is "Alert ABC".
  return "Alert " + record_of(body).enriched.alert.symbol;
}

// Reduces an event to a short string so tests can compare events with EXPECT_EQ; only Alert (its
// symbol) and Error (its text) carry detail.
std::string describe(const AlertEvent& event) {
  struct Describe {
    std::string operator()(const AlertEvent::Alert& e) const {
      return "Alert " + e.alert.enriched.alert.symbol;
    }
    std::string operator()(const AlertEvent::Row&) const { return "Row"; }
    std::string operator()(const AlertEvent::News&) const { return "News"; }
    std::string operator()(const AlertEvent::Connected&) const { return "Connected"; }
    std::string operator()(const AlertEvent::Disconnected&) const { return "Disconnected"; }
    std::string operator()(const AlertEvent::Error& e) const { return "Error " + e.text; }
  };
  // std::visit needs an overload for each alternative of payload, so a new event kind fails to
  // compile here until Describe handles it.
  return std::visit(Describe{}, event.payload);
}

// Only the DEBUG level is dropped; the other levels are padded to five characters, which is why
// expected lines start with " INFO" or " WARN".
Lines without_debug(const Lines& lines) {
  Lines kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
               [](const std::string& line) { return !line.starts_with("DEBUG"); });
  return kept;
}

// Compares whole lines exactly and takes a fresh snapshot on each call, so it can be polled inside
// wait_until while the consumer keeps logging.
bool contains(const LogCapture& log, const std::string& line) {
  const Lines lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The maintenance's first check runs at once beside the consumer; faults arranged after it
// leave its lines alone.
awaitable<void> first_check_done(const LogCapture& log, const std::string& queue,
                                 const std::string& exchange) {
  // The line is logged at DEBUG, so tests that compare through without_debug never see it, yet
  // waiting for it tells that the first check has finished.
  const std::string line =
      fmt::format("DEBUG Verified binding: queue {} -> exchange {}", queue, exchange);
  co_await wait_until([&] { return contains(log, line); });
}

// A running consumer as its task's owner sees it.
struct Feed {
  // Yields the consumer's events in the order it sent them; an empty recv means the consumer
  // closed its sending end.
  Receiver<AlertEvent> events;
  // Sending true asks the run to stop; sending false changes nothing.
  WatchSender<bool> shutdown;
  // Receives the single RunResult that start's completion handler sends when run returns.
  Receiver<RunResult> done;

  // A closed channel fails the require here, so tests that expect the channel to be closed call
  // events.recv directly instead.
  awaitable<AlertEvent> next_event() {
    auto event = co_await events.recv();
    CO_REQUIRE(event.has_value());
    co_return std::move(*event);
  }
  awaitable<std::string> next() { co_return describe(co_await next_event()); }
  // Waits for run to return; a consumer whose run never ends keeps this waiting until drive's hang
  // guard fires.
  awaitable<RunResult> finished() {
    auto result = co_await done.recv();
    CO_REQUIRE(result.has_value());
    co_return std::move(*result);
  }
  // The flag is set first and the result awaited after, so the returned value is the outcome of
  // the stop this call asked for.
  awaitable<RunResult> stop() {
    shutdown.send(true);
    co_return co_await finished();
  }
};

// Runs the consumer on the caller's (single-threaded) context.
awaitable<Feed> start(std::shared_ptr<AlertConsumer> consumer, bool flag = false) {
  auto events = platform::async::make_channel<AlertEvent>();
  // The watch's starting value is flag; the consumer reads it through the receiver passed to run.
  auto shutdown = platform::async::make_watch<bool>(flag);
  auto done = platform::async::make_channel<RunResult>();
  // The consumer is spawned on the test body's own executor, so on this single-threaded context
  // the two interleave only at co_await points.
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, consumer->run(std::move(events.sender), std::move(shutdown.receiver)),
                 [done_tx = std::move(done.sender)](std::exception_ptr e, RunResult result) {
                   if (e) std::rethrow_exception(e);
                   done_tx.send(std::move(result));
                 });
  // The Feed keeps the ends the test uses; the consumer owns the event sender and the shutdown
  // receiver.
  co_return Feed{std::move(events.receiver), std::move(shutdown.sender), std::move(done.receiver)};
}

// The names that a consumer with its own id uses under an exchange.
struct Names {
  // Made unique per call, so tests running at the same time never share queues.
  std::string id;     // the consumer id
  std::string base;   // "orlenta-{id}"
  // Built as exchange, dot, base; for exchange "ex" and id "abc" this gives "ex.orlenta-abc", and
  // the dlq field then holds "ex.orlenta-abc.dlq".
  std::string queue;  // the first queue name tried
  std::string dlq;
};

// Each test has consumer ids of its own and an admin connection for arranging and checking
// broker state, and deletes the queues it made. The consumer must bind to one of the family's
// known exchanges, and there are fewer of them than tests: a test that publishes or deletes one
// has it to itself. Known exchanges are durable and declared by every consumer anyway, so they
// stay, and a test running beside another never loses its exchange to the other's clean-up;
// other exchanges that a test makes are deleted.
class ConsumerTest : public ::testing::Test {
 protected:
  // Each deletion gets a fresh channel, so one channel closed by the broker after an error does
  // not stop the remaining deletions, and results are ignored because some recorded names were
  // never created.
  void TearDown() override {
    platform::amqp::testing::run([this]() -> awaitable<void> {
      for (const auto& queue : queues_) {
        auto channel = co_await admin();
        (void)co_await channel.queue_delete(queue);
      }
      for (const auto& exchange : exchanges_) {
        auto channel = co_await admin();
        (void)co_await channel.exchange_delete(exchange);
      }
    }());
  }

  // A fresh channel on the admin connection, which is opened again after a broker-side close.
  awaitable<Channel> admin() {
    // The connection is opened again when it is absent or no longer connected, for example after
    // the broker has closed all connections in the lost-connection test.
    if (!admin_ || !admin_->is_connected()) {
      auto connection = co_await Connection::open(broker_url());
      if (!connection) throw std::runtime_error(connection.error().message());
      admin_.emplace(std::move(*connection));
    }
    auto channel = co_await admin_->create_channel();
    if (!channel) throw std::runtime_error(channel.error().message());
    co_return std::move(*channel);
  }

  // Records an exchange that this test created, so TearDown deletes it; known exchanges are not
  // recorded here.
  void made_exchange(const std::string& exchange) { exchanges_.push_back(exchange); }

  // Both queue names are recorded for TearDown at once, even in cases where the consumer never
  // creates them.
  Names names(const std::string& exchange, std::string_view label) {
    Names n;
    n.id = unique_name(label);
    n.base = "orlenta-" + n.id;
    n.queue = fmt::format("{}.{}", exchange, n.base);
    n.dlq = n.queue + ".dlq";
    queues_.push_back(n.queue);
    queues_.push_back(n.dlq);
    return n;
  }

  awaitable<void> publish(const std::string& exchange, const std::string& body) {
    auto channel = co_await admin();
    // Publishes with an empty routing key, which a fanout exchange ignores when it copies the
    // message to every bound queue.
    CO_REQUIRE((co_await channel.basic_publish(exchange, "", body)).has_value());
  }

  awaitable<QueueInfo> queue_info(const std::string& queue) {
    auto channel = co_await admin();
    // A passive declare only reads the queue's counts; it fails when the queue does not exist, and
    // that failure is thrown.
    auto info = co_await channel.queue_declare(queue, QueueDeclareOptions{.passive = true});
    if (!info) throw std::runtime_error(info.error().message());
    co_return *info;
  }

  awaitable<void> delete_queue(const std::string& queue) {
    auto channel = co_await admin();
    CO_REQUIRE((co_await channel.queue_delete(queue)).has_value());
  }

  // Once the consumer's channel is closed, its unacknowledged deliveries are back in the queue.
  awaitable<std::uint32_t> messages_left(const std::string& queue) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
      const QueueInfo info = co_await queue_info(queue);
      if (info.consumer_count == 0) co_return info.message_count;
      pause.expires_after(10ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }

  // The next `count` bodies of a queue, acknowledged.
  awaitable<Lines> take_bodies(const std::string& queue, std::size_t count) {
    auto channel = co_await admin();
    // Every delivery read is acknowledged, so the bodies taken leave the queue for good.
    auto consumer = co_await channel.basic_consume(queue, "test-reader");
    CO_REQUIRE(consumer.has_value());
    Lines bodies;
    while (bodies.size() < count) {
      auto item = co_await consumer->next();
      // Both a received item and a successful delivery inside it are required, so a closed stream
      // fails the test instead of looping.
      CO_REQUIRE(item && item->has_value());
      CO_REQUIRE((co_await (*item)->acker.ack()).has_value());
      bodies.push_back((*item)->body);
    }
    co_return bodies;
  }

  // Opened lazily by admin and replaced there when it has dropped.
  std::optional<Connection> admin_;
  // Every queue name made by names, plus the extra names a test adds, all deleted in TearDown.
  std::vector<std::string> queues_;
  std::vector<std::string> exchanges_;
};

TEST_F(ConsumerTest, FirstStartLogsTheSetUpThenConsumesUntilTheFlagTurnsTrue) {
  const std::string exchange = "quorbinet.pattern-alerts";
  const Names n = names(exchange, "first");
  // Fixture 0 is the hod_break body.
  const std::string body = alert_bodies()[0];
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 10);
    CO_REQUIRE(consumer.has_value());
    // queue_name reports the base name, not the exchange-prefixed queue that set-up actually
    // declares.
    EXPECT_EQ((*consumer)->queue_name(), n.base);
    LogCapture log;
    Feed feed = co_await start(*consumer);
    // The first event comes once the queue is bound, so anything published after it reaches the
    // queue.
    EXPECT_EQ(co_await feed.next(), "Connected");

    // A change that leaves the flag false stops nothing and logs nothing.
    feed.shutdown.send(false);
    co_await publish(exchange, body);
    const std::string expected = alert_event(body);
    EXPECT_EQ(co_await feed.next(), expected);

    // A stop requested through the flag ends run with success.
    EXPECT_TRUE((co_await feed.stop()).has_value());
    EXPECT_FALSE((co_await feed.events.recv()).has_value());  // closed, no Disconnected
    // The fanout exchange is declared twice, once before the queues and again when binding, and
    // the two "Started"/"Connected" lines follow the maintenance start.
    EXPECT_EQ(
        without_debug(log.lines()),
        (Lines{
            fmt::format(" INFO Declared fanout exchange: {}", exchange),
            fmt::format(" INFO Declared queue: {} (message TTL: 5000ms)", n.queue),
            fmt::format(" INFO Declared DLQ: {} (TTL: 60000ms)", n.dlq),
            fmt::format(" INFO Declared fanout exchange: {}", exchange),
            fmt::format(" INFO Bound queue {} to exchange {}", n.queue, exchange),
            fmt::format(" INFO Created new queue '{}' for consumer '{}' (message TTL: 5000ms)",
                        n.queue, n.base),
            fmt::format(" INFO Consuming from queue: {}", n.queue),
            " INFO Started periodic binding maintenance task (every 5 minutes)",
            fmt::format(" INFO Started consuming from queue: {} (prefetch: 10)", n.queue),
            fmt::format(" INFO Connected to RabbitMQ, consuming from {}", n.queue),
            " INFO Shutdown signal received",
        }));
    // The maintenance checks the binding at once, and on a healthy broker says so only at DEBUG.
    co_await first_check_done(log, n.queue, exchange);
    // Zero left after the consumer's channel has closed means the delivery was acknowledged, not
    // merely received.
    EXPECT_EQ(co_await messages_left(n.queue), 0u);
  }());
}

TEST_F(ConsumerTest, DeliveriesArriveAsAlertsInOrderAndAreAcknowledged) {
  const std::string exchange = "quorbinet.bars";
  const Names n = names(exchange, "order");
  std::vector<std::string> bodies = alert_bodies();
  // kinds is six, so after the loop below there are twelve bodies against a prefetch of three.
  const std::size_t kinds = bodies.size();
  for (std::size_t i = 0; i < kinds; ++i)
    bodies.push_back(bodies[i]);  // twice round, more than the prefetch allows unacknowledged
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 3);
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    // Every body is published before any is read; with a prefetch of three the consumer must
    // acknowledge to receive the rest.
    for (const auto& body : bodies)
      co_await publish(exchange, body);
    for (const auto& body : bodies) {
      AlertEvent event = co_await feed.next_event();
      const auto* alert = std::get_if<AlertEvent::Alert>(&event.payload);
      CO_REQUIRE(alert != nullptr);
      // The whole record is compared, not only the symbol that describe shows, so reordering or
      // altered fields are caught.
      EXPECT_TRUE(alert->alert == record_of(body)) << body;
    }
    EXPECT_TRUE((co_await feed.stop()).has_value());
    EXPECT_FALSE((co_await feed.events.recv()).has_value());
    EXPECT_EQ(co_await messages_left(n.queue), 0u);
    // The dead-letter queue must exist, as the passive declare throws otherwise, and must be empty
    // because every body here reads.
    EXPECT_EQ((co_await queue_info(n.dlq)).message_count, 0u);
    // Any warning or error fails the test, so valid traffic must pass without logging any.
    for (const auto& line : log.lines())
      EXPECT_FALSE(line.starts_with(" WARN") || line.starts_with("ERROR")) << line;
  }());
}

TEST_F(ConsumerTest, UnreadableBodiesAreDeadLetteredWhileTheValidOnesAroundThemArrive) {
  const std::string exchange = "quorbinet.candles";
  const Names n = names(exchange, "unreadable");
  const std::vector<std::string> valid = alert_bodies();
  // Renaming the field keeps the JSON readable but drops a required field, so the parse fails late
  // in the document.
  std::string no_recommendation = valid[0];
  no_recommendation.replace(no_recommendation.find("\"recommendation\""),
                            std::string_view("\"recommendation\"").size(), "\"advice\"");
  struct Bad {
    std::string body;
    std::string error;
  };
  // Each expected error is the parser's message as the consumer logs it, after the fixed prefix
  // added below.
  const std::vector<Bad> bad{
      {"not json", "expected ident at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1, 2]", "invalid type: sequence, expected struct EvaluatedAlert at line 1 column 0"},
      {no_recommendation, "missing field `recommendation` at line 52 column 1"},
  };
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 10);
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    // Bodies go out as valid[0], bad[0], valid[1], bad[1] and so on, so every bad body sits
    // between two valid ones.
    for (std::size_t i = 0; i < bad.size(); ++i) {
      co_await publish(exchange, valid[i]);
      co_await publish(exchange, bad[i].body);
    }
    // With four bad bodies this is valid[4], so five alerts are expected in all.
    co_await publish(exchange, valid[bad.size()]);
    // The bound is inclusive: i runs from 0 to 4, one event per valid body.
    for (std::size_t i = 0; i <= bad.size(); ++i) {
      const std::string expected = alert_event(valid[i]);
      EXPECT_EQ(co_await feed.next(), expected);
    }
    EXPECT_TRUE((co_await feed.stop()).has_value());
    EXPECT_FALSE((co_await feed.events.recv()).has_value());  // nothing for the bad ones

    Lines errors;
    for (const auto& line : log.lines())
      if (line.starts_with("ERROR") || line.starts_with(" WARN")) errors.push_back(line);
    Lines expected_errors, bad_bodies;
    for (const auto& b : bad) {
      expected_errors.push_back("ERROR Failed to parse evaluated alert: " + b.error);
      bad_bodies.push_back(b.body);
    }
    EXPECT_EQ(errors, expected_errors);
    // All ten deliveries, good and bad, have left the queue, so the bad ones were handled rather
    // than left unacknowledged.
    EXPECT_EQ(co_await messages_left(n.queue), 0u);
    // Dead letters keep the publish order and exact bytes, the empty body included.
    EXPECT_EQ(co_await take_bodies(n.dlq, bad.size()), bad_bodies);
  }());
}

// A refusal that quotes a huge value gives one log line, cut at the bound with the marker.
TEST_F(ConsumerTest, AHugeRefusedBodyGivesOneCutLogLine) {
  const std::string exchange = "quorbinet.alerts";
  const Names n = names(exchange, "huge");
  const std::string valid = alert_bodies()[0];
  std::string huge = valid;
  // The six-character quoted TAKE value is swapped for a quoted run of 1 << 20 (1,048,576)
  // letters, which makes the body unreadable while quoting a huge value in the parser's error.
  huge.replace(huge.find("\"TAKE\""), 6, "\"" + std::string(1 << 20, 'v') + "\"");
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 10);
    CO_REQUIRE(consumer.has_value());
    // This capture reads lines back as written to the log file, each with its trailing newline,
    // which the check below takes into account.
    platform::log::LogFileCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    co_await publish(exchange, huge);
    co_await publish(exchange, valid);
    const std::string expected = alert_event(valid);
    EXPECT_EQ(co_await feed.next(), expected);
    EXPECT_TRUE((co_await feed.stop()).has_value());

    Lines refusals;
    for (const auto& line : log.lines())
      if (line.find("ERROR Failed to parse evaluated alert: ") != std::string::npos)
        refusals.push_back(line);
    CO_REQUIRE(refusals.size() == 1u);
    // The cut line, newline included, must fit within MAX_LINE_BYTES.
    EXPECT_LE(refusals[0].size(), platform::log::MAX_LINE_BYTES);
    EXPECT_TRUE(refusals[0].ends_with(std::string(platform::log::CUT_MARKER) + "\n"))
        << refusals[0].substr(refusals[0].size() - 100);
  }());
}

TEST_F(ConsumerTest, AGoneReceiverDropsTheEventsWhileDeliveriesAreStillAcknowledged) {
  const std::string exchange = "quorbinet.market-data";
  const Names n = names(exchange, "gone");
  const std::vector<std::string> bodies = alert_bodies();
  drive([&]() -> awaitable<void> {
    // A prefetch of one means each delivery must be acknowledged before the next arrives, so a
    // lost event that blocked the ack would stall the queue.
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 1);
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");  // bound: what is published now arrives
    { auto gone = std::move(feed.events); }
    for (const auto& body : bodies)
      co_await publish(exchange, body);
    // Deliveries are handled in order, so this line says that all before it were.
    const std::string last = "last";
    // "last" is not JSON, so it is logged as a parse error and dead-lettered; since handling is in
    // order, that log line marks the six alerts as done.
    co_await publish(exchange, last);
    const std::string marker =
        "ERROR Failed to parse evaluated alert: expected value at line 1 column 1";
    co_await wait_until([&] { return contains(log, marker); });
    EXPECT_TRUE((co_await feed.stop()).has_value());
    EXPECT_EQ(co_await messages_left(n.queue), 0u);
    const Lines dead_lettered = co_await take_bodies(n.dlq, 1);
    // Only "last" was dead-lettered, so the six alerts whose events had nowhere to go were still
    // acknowledged rather than rejected.
    EXPECT_EQ(dead_lettered, Lines{"last"});
    for (const auto& line : log.lines()) {
      // The marker is the one expected error; any other warning or error fails.
      if (line == marker) continue;
      EXPECT_FALSE(line.starts_with(" WARN") || line.starts_with("ERROR")) << line;
    }
  }());
}

TEST_F(ConsumerTest, AFlagAlreadyTrueStillSetsUpTheQueueAndStartsTheMaintenance) {
  const std::string exchange = "quorbinet.config.updates";
  const Names n = names(exchange, "early");
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 10);
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    // The flag is already true when run starts.
    Feed feed = co_await start(*consumer, true);
    EXPECT_TRUE((co_await feed.finished()).has_value());
    EXPECT_FALSE((co_await feed.events.recv()).has_value());  // no event at all
    const Lines lines = without_debug(log.lines());
    // At least three lines are required before the last three are sliced off, so a short log fails
    // cleanly instead of reading out of range.
    CO_REQUIRE(lines.size() >= 3);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{fmt::format(" INFO Consuming from queue: {}", n.queue),
                     " INFO Started periodic binding maintenance task (every 5 minutes)",
                     " INFO Shutdown requested, stopping consumer"}));
    // Even a run stopped at once has started the maintenance, whose first check still runs.
    co_await first_check_done(log, n.queue, exchange);
    // No consumer left on the queue means the consumer's channel let go of it when run ended.
    EXPECT_EQ((co_await queue_info(n.queue)).consumer_count, 0u);
  }());
}

// The program keeps the flag's sender until the consumer has ended. Should every sender go
// while the flag is false, nothing can ask for a stop any more: the feed goes on.
TEST_F(ConsumerTest, AFlagWithoutSendersLeavesTheFeedWorking) {
  const std::string exchange = "quorbinet.watchlist.commands";
  const Names n = names(exchange, "orphan");
  const std::string body = alert_bodies()[0];
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 10);
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    { auto gone = std::move(feed.shutdown); }
    co_await publish(exchange, body);
    const std::string expected = alert_event(body);
    EXPECT_EQ(co_await feed.next(), expected);
    // The result channel holds nothing, so run is still going after its flag lost every sender.
    EXPECT_FALSE(feed.done.ready()) << "the run goes on";
    EXPECT_FALSE(contains(log, " INFO Shutdown signal received"));
  }());
}

// The queue deleted under the consumer ends its stream; since the set-up is not repeated,
// every later attempt fails at basic.consume. The reconnect wait is long, so only the flag
// cuts it short.
TEST_F(ConsumerTest, TheFlagCutsTheReconnectWaitShort) {
  const std::string exchange = "quorbinet.config.updates";
  const Names n = names(exchange, "waiting");
  drive([&]() -> awaitable<void> {
    // An hour-long reconnect wait would outlast drive's 60-second guard, so the test only passes
    // if the flag ends the wait.
    auto consumer = co_await AlertConsumer::create(broker_url(), exchange, n.id, 10,
                                                   AlertConsumerTiming{.reconnect_wait = 1h});
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    // The first check is awaited before the queue is deleted so that its lines cannot mix with the
    // fault's.
    co_await first_check_done(log, n.queue, exchange);
    // Deleting the queue makes the broker cancel the consumer, which ends the stream.
    co_await delete_queue(n.queue);
    EXPECT_EQ(co_await feed.next(), "Disconnected");
    // The warning is the last non-debug line, logged when the stream ended.
    EXPECT_EQ(without_debug(log.lines()).back(), " WARN Consumer stream ended");

    // false: consume again at once, without the "Reconnecting" line.
    log.clear();
    feed.shutdown.send(false);
    const std::string refusal = fmt::format(
        "RabbitMQ error: Failed to start consuming: channel closed by broker: 404 NOT_FOUND - no "
        "queue '{}' in vhost '/'",
        n.queue);
    const std::string refused = "Error " + refusal;
    // Each failed attempt shows as an Error event followed by Disconnected.
    EXPECT_EQ(co_await feed.next(), refused);
    EXPECT_EQ(co_await feed.next(), "Disconnected");
    EXPECT_EQ(without_debug(log.lines()), Lines{"ERROR Failed to connect consumer: " + refusal});

    // true: stop, without a line.
    log.clear();
    // Setting the flag during the hour-long wait ends run at once and successfully.
    EXPECT_TRUE((co_await feed.stop()).has_value());
    EXPECT_FALSE((co_await feed.events.recv()).has_value());
    EXPECT_EQ(without_debug(log.lines()), Lines{});
  }());
}

// Broker-side close ends the stream; a cut connection fails it. Either way the consumer waits,
// reconnects and consumes again.
TEST_F(ConsumerTest, ALostConnectionIsReportedAndConsumingStartsAgainAfterTheWait) {
  const std::string exchange = "quorbinet.news";
  // The broker-closed case needs the broker's control tool, so the whole test is skipped without
  // it.
  if (!platform::amqp::testing::broker_control_available()) {
    GTEST_SKIP() << "the broker's control tool is not reachable from here";
  }
  struct Case {
    const char* label;
    bool cut;  // else closed by the broker
  };
  for (const Case c : {Case{"closed", false}, Case{"cut", true}}) {
    SCOPED_TRACE(c.label);
    const Names n = names(exchange, c.label);
    const std::string body = alert_bodies()[1];
    // The relay is made in both cases but used only when cut is true.
    TcpRelay relay;
    const std::string url = c.cut ? relay.url() : broker_url();
    drive([&]() -> awaitable<void> {
      auto consumer = co_await AlertConsumer::create(url, exchange, n.id, 10,
                                                     AlertConsumerTiming{.reconnect_wait = 10ms});
      CO_REQUIRE(consumer.has_value());
      LogCapture log;
      Feed feed = co_await start(*consumer);
      EXPECT_EQ(co_await feed.next(), "Connected");
      co_await first_check_done(log, n.queue, exchange);
      // Clearing here makes the log compared below start at the fault.
      log.clear();
      if (c.cut) {
        relay.cut();
        const std::string event = co_await feed.next();
        EXPECT_THAT(event,
                    StartsWith(fmt::format("Error connection to 127.0.0.1:{} (vhost '/') lost: ",
                                           relay.port())));
        // substr(6) drops the "Error " prefix that describe adds, so the logged text must equal
        // the event's text.
        EXPECT_EQ(without_debug(log.lines()).at(0), "ERROR Consumer error: " + event.substr(6));
        EXPECT_EQ(co_await feed.next(), "Disconnected");
      } else {
        // The helper returns the number of connections it closed, and the consumer's is among
        // them; the admin connection may close too, which admin handles.
        CO_REQUIRE(platform::amqp::testing::close_connections_at_broker() >= 1);
        EXPECT_EQ(co_await feed.next(), "Disconnected");
        EXPECT_EQ(without_debug(log.lines()).at(0), " WARN Consumer stream ended");
      }
      // A second Connected event after the loss shows consuming started again.
      EXPECT_EQ(co_await feed.next(), "Connected");
      co_await publish(exchange, body);
      const std::string expected = alert_event(body);
      EXPECT_EQ(co_await feed.next(), expected);
      EXPECT_TRUE((co_await feed.stop()).has_value());

      const Lines lines = without_debug(log.lines());
      // Lines before the reconnect differ between the two cases, so only the part from it onwards
      // is compared.
      const auto reconnecting =
          std::find(lines.begin(), lines.end(), " INFO Reconnecting to RabbitMQ...");
      CO_REQUIRE(reconnecting != lines.end());
      EXPECT_EQ(Lines(reconnecting, lines.end()),
                (Lines{
                    " INFO Reconnecting to RabbitMQ...",
                    " WARN RabbitMQ connection is dead, attempting to reconnect...",
                    " INFO Successfully reconnected to RabbitMQ",
                    fmt::format(" INFO Started consuming from queue: {} (prefetch: 10)", n.queue),
                    fmt::format(" INFO Connected to RabbitMQ, consuming from {}", n.queue),
                    " INFO Shutdown signal received",
                }));
    }());
  }
}

TEST_F(ConsumerTest, ConsumingThatCannotStartIsRetriedUntilTheBrokerIsBack) {
  const std::string exchange = "quorbinet.news.context";
  const Names n = names(exchange, "refused");
  const std::string body = alert_bodies()[2];
  TcpRelay relay;
  drive([&]() -> awaitable<void> {
    auto consumer = co_await AlertConsumer::create(relay.url(), exchange, n.id, 10,
                                                   AlertConsumerTiming{.reconnect_wait = 10ms});
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    co_await first_check_done(log, n.queue, exchange);
    log.clear();
    // Refusing new connections before cutting means every reconnect attempt fails until accepting
    // resumes.
    relay.stop_accepting();
    relay.cut();
    // Losing the live connection gives its own Error and Disconnected pair, distinct from the
    // refusals that follow.
    const std::string lost = co_await feed.next();
    EXPECT_THAT(lost, StartsWith("Error connection to 127.0.0.1"));
    EXPECT_EQ(co_await feed.next(), "Disconnected");

    // The connection layer's reason follows the pool's words.
    const std::string refused = co_await feed.next();
    EXPECT_THAT(refused, StartsWith(fmt::format("Error RabbitMQ error: Failed to reconnect to "
                                                "RabbitMQ: cannot connect to 127.0.0.1:{} (vhost "
                                                "'/'): ",
                                                relay.port())));
    // Each refused attempt is also followed by Disconnected.
    EXPECT_EQ(co_await feed.next(), "Disconnected");
    relay.start_accepting();
    // Attempts already under way may still fail, each with its pair of events.
    std::size_t failures = 1;
    // Reads pairs until the first Connected, treating every other event as a refusal that must
    // match the first one.
    for (std::string event = co_await feed.next(); event != "Connected";
         event = co_await feed.next()) {
      EXPECT_EQ(event, refused);
      EXPECT_EQ(co_await feed.next(), "Disconnected");
      ++failures;
    }
    co_await publish(exchange, body);
    const std::string expected = alert_event(body);
    EXPECT_EQ(co_await feed.next(), expected);
    EXPECT_TRUE((co_await feed.stop()).has_value());

    const Lines lines = log.lines();
    // Each refused attempt is logged once, with the event text minus its "Error " prefix, so the
    // count must equal failures.
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(lines.begin(), lines.end(),
                                            "ERROR Failed to connect consumer: " +
                                                refused.substr(std::string_view("Error ").size()))),
        failures);
  }());
}

TEST_F(ConsumerTest, TheMaintenanceRestoresTheBindingOfADeletedExchange) {
  const std::string exchange = "quorbinet.volume-acceleration";
  const Names n = names(exchange, "repair");
  const std::string body = alert_bodies()[3];
  const std::string repaired =
      fmt::format(" INFO Re-established binding: queue {} -> exchange {}", n.queue, exchange);
  drive([&]() -> awaitable<void> {
    // A 100ms period makes the maintenance check the binding often enough to notice the deleted
    // exchange quickly.
    auto consumer = co_await AlertConsumer::create(
        broker_url(), exchange, n.id, 10, AlertConsumerTiming{.maintenance_period = 100ms});
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    co_await first_check_done(log, n.queue, exchange);

    log.clear();
    auto channel = co_await admin();
    // Deleting the exchange also removes its binding to the consumer's queue, which the
    // maintenance then has to restore.
    CO_REQUIRE((co_await channel.exchange_delete(exchange)).has_value());
    co_await wait_until([&] { return contains(log, repaired); });
    // Publishing only after the repair line, and then receiving the alert, shows the binding
    // really works again.
    co_await publish(exchange, body);
    const std::string expected = alert_event(body);
    EXPECT_EQ(co_await feed.next(), expected);
    EXPECT_TRUE((co_await feed.stop()).has_value());

    const Lines lines = without_debug(log.lines());
    const auto repair = std::find(lines.begin(), lines.end(), repaired);
    CO_REQUIRE(repair != lines.end());
    // Since the clear, the first non-debug lines must be exactly the not-found note, the
    // re-declaration and the repair, in that order.
    EXPECT_EQ(Lines(lines.begin(), std::next(repair)),
              (Lines{fmt::format(" INFO Exchange {} not found while binding queue {}, re-creating "
                                 "exchange",
                                 exchange, n.queue),
                     fmt::format(" INFO Declared fanout exchange: {}", exchange), repaired}));
  }());
}

TEST_F(ConsumerTest, AFailedMaintenanceCheckWarnsAndTheChecksGoOn) {
  const std::string exchange = "quorbinet.api.commands";
  const Names n = names(exchange, "unbound");
  const std::string warning = fmt::format(
      " WARN Failed to verify binding {} -> {}: RabbitMQ error: Failed to bind queue {} to "
      "exchange {} after re-creating: channel closed by broker: 404 NOT_FOUND - no queue '{}' in "
      "vhost '/'",
      n.queue, exchange, n.queue, exchange, n.queue);
  drive([&]() -> awaitable<void> {
    // The long reconnect wait keeps the consumer from retrying while the checks run every 100ms.
    auto consumer = co_await AlertConsumer::create(
        broker_url(), exchange, n.id, 10,
        AlertConsumerTiming{.reconnect_wait = 1h, .maintenance_period = 100ms});
    CO_REQUIRE(consumer.has_value());
    LogCapture log;
    Feed feed = co_await start(*consumer);
    EXPECT_EQ(co_await feed.next(), "Connected");
    co_await first_check_done(log, n.queue, exchange);
    co_await delete_queue(n.queue);  // the maintenance never declares it again
    EXPECT_EQ(co_await feed.next(), "Disconnected");
    // Two identical warnings show that a failed check does not end the maintenance; it keeps
    // checking on each period.
    co_await wait_until([&] {
      const Lines lines = log.lines();
      return std::count(lines.begin(), lines.end(), warning) >= 2;
    });
    EXPECT_TRUE((co_await feed.stop()).has_value());
    EXPECT_FALSE((co_await feed.events.recv()).has_value());  // the maintenance sends nothing
  }());
}

TEST_F(ConsumerTest, AFailedQueueSetUpEndsTheRunWithTheErrorAndNoEvent) {
  struct Case {
    const char* label;
    std::string exchange;
    bool all_names_busy;
    std::string error;  // the pool's error; "{}" stands for the queue base name
  };
  const std::string unknown = unique_name("unknown-exchange");
  // The unknown exchange is recorded for deletion, since it is not one of the known exchanges that
  // stay.
  made_exchange(unknown);
  const Case cases[] = {
      {"unknown exchange", unknown, false,
       fmt::format("RabbitMQ error: Unknown exchange '{}'. Exchange must be declared in "
                   "KNOWN_EXCHANGES whitelist (common/src/rabbitmq). Known exchanges: "
                   "quorbinet.api.commands, quorbinet.alerts, quorbinet.alerts.enriched, "
                   "quorbinet.alerts.evaluated, quorbinet.bars, quorbinet.candles, "
                   "quorbinet.config.updates, quorbinet.market-data, quorbinet.news, "
                   "quorbinet.news.context, quorbinet.pattern-alerts, "
                   "quorbinet.universe.updates, quorbinet.volume-acceleration, "
                   "quorbinet.watchlist.commands",
                   unknown)},
      {"empty exchange name", "", false,
       "RabbitMQ error: Failed to declare fanout exchange : channel closed by broker: 403 "
       "ACCESS_REFUSED - operation not permitted on the default exchange"},
      {"all ten names busy", "quorbinet.alerts.enriched", true,
       "RabbitMQ error: Could not find available queue after 10 attempts (base: {})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Names n = names(c.exchange, "setup");
    // The error is a runtime format string, so fmt::runtime is needed; "{}" becomes the base name,
    // and strings without it pass through as they are.
    const std::string error = fmt::format(fmt::runtime(c.error), n.base);
    drive([&]() -> awaitable<void> {
      // Ten other terminals, on a connection of their own.
      std::optional<Connection> others;
      std::vector<platform::amqp::Consumer> occupants;
      // Occupies ten queue names, the first queue and then its "-1" to "-9" variants, each with an
      // active consumer on a separate connection, so every name the consumer tries is taken.
      if (c.all_names_busy) {
        auto connection = co_await Connection::open(broker_url());
        CO_REQUIRE(connection.has_value());
        others.emplace(std::move(*connection));
        for (int i = 0; i < 10; ++i) {
          const std::string queue = i == 0 ? n.queue : fmt::format("{}-{}", n.queue, i);
          // The first name is already recorded by names; the other nine are added so TearDown
          // deletes them.
          if (i > 0) queues_.push_back(queue);
          auto channel = co_await others->create_channel();
          CO_REQUIRE(channel.has_value());
          CO_REQUIRE((co_await channel->queue_declare(queue, QueueDeclareOptions{})).has_value());
          auto occupant = co_await channel->basic_consume(queue, "other-terminal");
          CO_REQUIRE(occupant.has_value());
          occupants.push_back(std::move(*occupant));
        }
      }
      // Creating succeeds in every case; the set-up fault shows only when run starts.
      auto consumer = co_await AlertConsumer::create(broker_url(), c.exchange, n.id, 10);
      CO_REQUIRE(consumer.has_value());
      LogCapture log;
      Feed feed = co_await start(*consumer);
      const RunResult result = co_await feed.finished();
      CO_REQUIRE(!result.has_value());
      // The run's error carries the set-up failure as its text and the pool's error as its single
      // cause.
      EXPECT_EQ(result.error().text(), "Failed to setup fanout consumer queue");
      EXPECT_EQ(result.error().causes(), Lines{error});
      EXPECT_FALSE((co_await feed.events.recv()).has_value());  // closed without an event
      const Lines lines = without_debug(log.lines());
      CO_REQUIRE(!lines.empty());
      EXPECT_EQ(lines.back(), "ERROR Failed to setup fanout consumer queue: " + error);
      // Set-up never got far enough to log that it was consuming.
      EXPECT_FALSE(contains(log, fmt::format(" INFO Consuming from queue: {}", n.queue)));
    }());
  }
}

TEST_F(ConsumerTest, AnUnreachableBrokerFailsTheCreation) {
  TcpRelay relay;
  // With the relay refusing connections, create cannot open its pool.
  relay.stop_accepting();
  const std::string url = relay.url();
  drive([&]() -> awaitable<void> {
    auto consumer =
        co_await AlertConsumer::create(url, "quorbinet.alerts.evaluated", "terminal", 10);
    CO_REQUIRE(!consumer.has_value());
    const auto& error = consumer.error();
    EXPECT_EQ(error.text(), "Failed to create RabbitMQ pool");
    CO_REQUIRE(error.causes().size() == 1);
    EXPECT_THAT(error.causes()[0],
                StartsWith(fmt::format("RabbitMQ error: Failed to connect: cannot connect to "
                                       "127.0.0.1:{} (vhost '/'): ",
                                       relay.port())));
    // The report joins the text and its cause under a "Caused by:" heading, with the cause
    // indented by four spaces.
    EXPECT_EQ(error.report(),
              "Failed to create RabbitMQ pool\n\nCaused by:\n    " + error.causes()[0]);
  }());
}

}  // namespace
}  // namespace orlenta::core
