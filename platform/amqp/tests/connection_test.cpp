#include "platform_amqp/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker_test_support.hpp"
#include "platform_amqp/consumer.hpp"

namespace platform::amqp {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using testing::broker_url;
using ::testing::HasSubstr;
using testing::run;
using ::testing::StartsWith;
using testing::unique_name;

awaitable<Connection> connect(std::string url = broker_url(), ConnectOptions options = {}) {
  auto connection = co_await Connection::open(std::move(url), options);
  if (!connection) throw std::runtime_error(connection.error().message());
  co_return std::move(*connection);
}

awaitable<Channel> open_channel(Connection& connection) {
  auto channel = co_await connection.create_channel();
  if (!channel) throw std::runtime_error(channel.error().message());
  co_return std::move(*channel);
}

// A queue of the test's own, deleted again at the end of the test.
class BrokerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (queues_.empty()) return;
    run([this]() -> awaitable<void> {
      auto connection = co_await connect();
      for (const auto& queue : queues_) {
        auto channel = co_await open_channel(connection);
        (void)co_await channel.queue_delete(queue);
      }
    }());
  }
  std::string queue(std::string_view label) {
    queues_.push_back(unique_name(label));
    return queues_.back();
  }
  std::vector<std::string> queues_;
};

TEST_F(BrokerTest, ConnectsWithAHeartbeatAndNamesTheBrokerWithoutCredentials) {
  run([]() -> awaitable<void> {
    auto connection = co_await connect();
    EXPECT_TRUE(connection.is_connected());
    EXPECT_EQ(connection.close_reason(), "");
    EXPECT_EQ(connection.heartbeat(), std::chrono::seconds(30));
    const Uri uri = *parse_uri(broker_url());
    EXPECT_EQ(connection.broker_label(), uri.broker_label());
    EXPECT_TRUE((co_await connection.close()).has_value());
    EXPECT_EQ(connection.status(), ConnectionStatus::Closed);
    auto refused = co_await connection.create_channel();
    CO_REQUIRE(!refused.has_value());
    EXPECT_EQ(
        refused.error().message(),
        fmt::format("connection to {} is not open: closed by the client", uri.broker_label()));
  }());
}

TEST(Connect, FailureTextsNameTheBrokerAndTheCauseButNoPassword) {
  testing::TcpRelay closed;
  closed.stop_accepting();
  const Uri uri = *parse_uri(broker_url());
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {fmt::format("amqp://u:s3cret@127.0.0.1:{}/%2f", closed.port()),
       fmt::format("cannot connect to 127.0.0.1:{} (vhost '/'): Connection refused",
                   closed.port())},
      {fmt::format("amqp://nobody:s3cret@{}:{}/%2f", uri.host, uri.port),
       fmt::format("cannot connect to {}:{} (vhost '/'): refused by broker: 403 ACCESS_REFUSED - "
                   "Login was refused using authentication mechanism PLAIN. For details see the "
                   "broker logfile.",
                   uri.host, uri.port)},
      {fmt::format("amqp://{}:{}@{}:{}/no-such-vhost", uri.user, uri.password, uri.host, uri.port),
       fmt::format("cannot connect to {}:{} (vhost 'no-such-vhost'): refused by broker: 530 "
                   "NOT_ALLOWED - vhost no-such-vhost not found",
                   uri.host, uri.port)},
      {fmt::format("amqps://u:s3cret@{}:{}/%2f", uri.host, uri.port),
       fmt::format("cannot connect to {}:{} (vhost '/'): SSL handshake failed", uri.host,
                   uri.port)},
      {"amqp://u:s3cret@127.0.0.1:notaport",
       "invalid AMQP URI: the port must be a number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    auto connection = run(Connection::open(c.url));
    CO_REQUIRE(!connection.has_value());
    EXPECT_EQ(connection.error().message(), c.expected);
    EXPECT_THAT(connection.error().message(), ::testing::Not(HasSubstr("s3cret")));
  }
}

// No descriptor can be opened while it lives: the limit stands at the lowest free number.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

 private:
  rlimit saved_{};
};

TEST(Connect, TheConnectionsOwnContextRefusedIsAFailedConnect) {
  const Uri uri = *parse_uri(broker_url());
  run([&]() -> awaitable<void> {
    // The connection's context cannot make its reactor: Asio throws there.
    std::optional<NoFreeDescriptor> limit(std::in_place);
    auto connection = co_await Connection::open(broker_url());
    limit.reset();
    CO_REQUIRE(!connection.has_value());
    EXPECT_EQ(connection.error().kind(), ErrorKind::ConnectFailed);
    EXPECT_EQ(connection.error().message(),
              fmt::format("cannot connect to {}: Too many open files", uri.broker_label()));
    EXPECT_TRUE((co_await Connection::open(broker_url())).has_value()) << "the next one connects";
  }());
}

TEST_F(BrokerTest, ChannelNumbersAreReusedLowestFirstAndReleasedWithTheLastHandle) {
  run([]() -> awaitable<void> {
    auto connection = co_await connect();
    auto first = co_await open_channel(connection);
    auto second = co_await open_channel(connection);
    EXPECT_EQ(first.id(), 1);
    EXPECT_EQ(second.id(), 2);
    EXPECT_TRUE((co_await first.close()).has_value());
    EXPECT_EQ(first.status(), ChannelStatus::Closed);
    EXPECT_EQ((co_await open_channel(connection)).id(), 1);  // released again at once
    {
      auto copy = second;  // a copy keeps it open
      second = co_await open_channel(connection);
      EXPECT_TRUE(copy.is_connected());
    }
    EXPECT_EQ(second.id(), 1);
    EXPECT_EQ((co_await open_channel(connection)).id(), 2);
    EXPECT_EQ(connection.channels_opened(), 5u);
  }());
}

TEST_F(BrokerTest, ARefusalClosesTheChannelWithTheBrokersReplyAndTheConnectionLives) {
  const std::string missing = queue("missing");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto channel = co_await open_channel(connection);
    auto declared = co_await channel.queue_declare(missing, {.passive = true});
    CO_REQUIRE(!declared.has_value());
    EXPECT_EQ(declared.error().kind(), ErrorKind::ChannelClosed);
    EXPECT_EQ(declared.error().reply_code(), 404);
    const std::string reply = fmt::format(
        "channel closed by broker: 404 NOT_FOUND - no queue '{}' in vhost '/'", missing);
    EXPECT_EQ(declared.error().message(), reply);
    EXPECT_EQ(channel.status(), ChannelStatus::Closed);
    EXPECT_FALSE(channel.is_connected());
    EXPECT_EQ(channel.close_reason(), reply);

    auto again = co_await channel.queue_bind(missing, "amq.fanout", "");
    CO_REQUIRE(!again.has_value());
    EXPECT_EQ(again.error().message(), fmt::format("channel 1 is closed: {}", reply));

    // The close was answered, so the number is usable again on the live connection.
    EXPECT_TRUE(connection.is_connected());
    auto next = co_await open_channel(connection);
    EXPECT_EQ(next.id(), 1);
    EXPECT_TRUE((co_await next.queue_declare(missing, {})).has_value());
  }());
}

TEST_F(BrokerTest, DeclaresWithFieldTablesAndReportsCounts) {
  const std::string name = queue("declare");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto channel = co_await open_channel(connection);
    FieldTable arguments;
    arguments.add("x-dead-letter-exchange", std::string())
        .add("x-dead-letter-routing-key", name + ".dlq")
        .add("x-message-ttl", std::int64_t{5000})
        .add("x-custom-flag", true)
        .add("x-custom-int", std::int32_t{7});
    auto created = co_await channel.queue_declare(name, {}, arguments);
    CO_REQUIRE(created.has_value());
    EXPECT_EQ(created->name, name);
    EXPECT_EQ(created->message_count, 0u);
    EXPECT_EQ(created->consumer_count, 0u);
    EXPECT_TRUE((co_await channel.queue_declare(name, {}, arguments)).has_value());

    auto consumer = co_await (co_await open_channel(connection)).basic_consume(name, "tag-1");
    CO_REQUIRE(consumer.has_value());
    EXPECT_EQ(consumer->tag(), "tag-1");
    EXPECT_TRUE((co_await channel.basic_publish("", name, "one")).has_value());
    auto seen = co_await channel.queue_declare(name, {.passive = true});
    CO_REQUIRE(seen.has_value());
    EXPECT_EQ(seen->consumer_count, 1u);

    FieldTable other = arguments;
    other.entries[2].second = std::int64_t{6000};
    auto refused = co_await channel.queue_declare(name, {}, other);
    CO_REQUIRE(!refused.has_value());
    EXPECT_THAT(refused.error().message(),
                StartsWith("channel closed by broker: 406 PRECONDITION_FAILED - inequivalent arg "
                           "'x-message-ttl' for queue '" +
                           name + "'"));

    auto fresh = co_await open_channel(connection);
    auto exchange =
        co_await fresh.exchange_declare(name, "fanout", {.durable = false, .auto_delete = true});
    EXPECT_TRUE(exchange.has_value());
    EXPECT_TRUE((co_await fresh.queue_bind(name, name, "")).has_value());
    auto wrong_type = co_await fresh.exchange_declare(name, "direct", {.auto_delete = true});
    CO_REQUIRE(!wrong_type.has_value());
    EXPECT_THAT(
        wrong_type.error().message(),
        StartsWith("channel closed by broker: 406 PRECONDITION_FAILED - inequivalent arg 'type'"));
    auto unbound = co_await (co_await open_channel(connection))
                       .queue_bind(name, "no-such-exchange." + name, "");
    CO_REQUIRE(!unbound.has_value());
    EXPECT_EQ(unbound.error().message(), fmt::format("channel closed by broker: 404 NOT_FOUND - no "
                                                     "exchange 'no-such-exchange.{}' in vhost '/'",
                                                     name));
    auto too_long = co_await fresh.queue_declare(std::string(256, 'q'), {});
    CO_REQUIRE(!too_long.has_value());
    EXPECT_EQ(too_long.error().kind(), ErrorKind::InvalidArgument);
  }());
}

TEST_F(BrokerTest, ConsumesInOrderAndSettlesEachDelivery) {
  const std::string name = queue("consume");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto channel = co_await open_channel(connection);
    EXPECT_TRUE((co_await channel.queue_declare(name, {})).has_value());
    auto consuming = co_await open_channel(connection);
    EXPECT_TRUE((co_await consuming.basic_qos(10)).has_value());
    auto consumer = co_await consuming.basic_consume(name, "");
    CO_REQUIRE(consumer.has_value());
    EXPECT_THAT(consumer->tag(), StartsWith("amq.ctag-"));  // chosen by the broker

    // Abandoning a wait loses nothing: the delivery published afterwards still comes.
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    auto raced = co_await (timer.async_wait(asio::use_awaitable) || consumer->next());
    EXPECT_EQ(raced.index(), 0u);

    for (const char* body : {"one", "two", "three"}) {
      EXPECT_TRUE(
          (co_await channel.basic_publish("", name, body, PublishOptions("application/json")))
              .has_value());
    }
    // A reply on the publishing channel means all three are queued: the requeued "two" cannot
    // then overtake a "three" still on its way from another channel.
    EXPECT_TRUE((co_await channel.queue_declare(name, {.passive = true})).has_value());
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
      auto item = co_await consumer->next();
      CO_REQUIRE(item && item->has_value());
      Delivery& delivery = **item;
      bodies.push_back(delivery.body);
      EXPECT_EQ(delivery.routing_key, name);
      if (i == 1) {
        EXPECT_TRUE((co_await delivery.acker.nack(true)).has_value());
      } else {
        EXPECT_TRUE((co_await delivery.acker.ack()).has_value());
      }
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
    auto again = co_await consumer->next();
    CO_REQUIRE(again && again->has_value());
    EXPECT_EQ((*again)->body, "two");
    EXPECT_TRUE((*again)->redelivered);
    EXPECT_TRUE((co_await (*again)->acker.ack()).has_value());
  }());
}

// Settlements wait for no reply; they go out at once or with the I/O thread's next turn, in
// either case before a later request. Requests from another task keep the I/O thread busy,
// so both ways are taken; none may be lost or overtaken by the close of the channel.
TEST_F(BrokerTest, SettlementsWaitForNoReplyAndGoOutBeforeLaterRequests) {
  const std::string name = queue("settle");
  const std::string dead = queue("settle-dlq");
  constexpr int COUNT = 300;
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto admin = co_await open_channel(connection);
    CO_REQUIRE((co_await admin.queue_declare(dead, {})).has_value());
    FieldTable arguments;
    arguments.add("x-dead-letter-exchange", std::string()).add("x-dead-letter-routing-key", dead);
    CO_REQUIRE((co_await admin.queue_declare(name, {}, arguments)).has_value());
    for (int i = 0; i < COUNT; ++i) {
      CO_REQUIRE((co_await admin.basic_publish("", name, std::to_string(i))).has_value());
    }

    bool done = false;
    auto busy = [&]() -> awaitable<void> {
      auto probe = co_await open_channel(connection);
      while (!done)
        (void)co_await probe.queue_declare(name, {.passive = true});
    };
    auto consume = [&]() -> awaitable<void> {
      auto channel = co_await open_channel(connection);
      CO_REQUIRE((co_await channel.basic_qos(50)).has_value());
      auto consumer = co_await channel.basic_consume(name, "settle");
      CO_REQUIRE(consumer.has_value());
      for (int i = 0; i < COUNT; ++i) {
        auto item = co_await consumer->next();
        CO_REQUIRE(item && item->has_value());
        // Every tenth is rejected without requeueing, so it must reach the dead-letter queue.
        if (i % 10 == 0) {
          EXPECT_TRUE((co_await (*item)->acker.nack(false)).has_value());
        } else {
          EXPECT_TRUE((co_await (*item)->acker.ack()).has_value());
        }
      }
      CO_REQUIRE((co_await channel.close()).has_value());
      done = true;
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (busy() && consume());

    // Unsettled deliveries would be back in the queue after the close.
    auto left = co_await admin.queue_declare(name, {.passive = true});
    CO_REQUIRE(left.has_value());
    EXPECT_EQ(left->message_count, 0u);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {  // dead-lettering runs inside the broker after the rejection
      auto counted = co_await admin.queue_declare(dead, {.passive = true});
      CO_REQUIRE(counted.has_value());
      if (counted->message_count == COUNT / 10) break;
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }());
}

TEST_F(BrokerTest, SettlingOnAClosedChannelOrConnectionFailsAtOnce) {
  const std::string name = queue("settle-closed");
  testing::TcpRelay relay;
  run([&]() -> awaitable<void> {
    auto connection = co_await connect(relay.url());
    auto admin = co_await open_channel(connection);
    CO_REQUIRE((co_await admin.queue_declare(name, {})).has_value());
    for (const char* body : {"a", "b"}) {
      CO_REQUIRE((co_await admin.basic_publish("", name, body)).has_value());
    }
    auto consumer = co_await (co_await open_channel(connection)).basic_consume(name, "c");
    CO_REQUIRE(consumer.has_value());
    auto first = co_await consumer->next();
    auto second = co_await consumer->next();
    CO_REQUIRE(first && first->has_value() && second && second->has_value());

    Channel channel = consumer->channel();
    CO_REQUIRE((co_await channel.close()).has_value());
    auto refused = co_await (*first)->acker.ack();
    CO_REQUIRE(!refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::ChannelClosed);
    EXPECT_EQ(refused.error().message(), "channel 2 is closed: closed by the client");

    relay.cut();
    co_await testing::wait_until([&] { return !connection.is_connected(); });
    auto lost = co_await (*second)->acker.nack(true);
    CO_REQUIRE(!lost.has_value());
    EXPECT_EQ(lost.error().kind(), ErrorKind::ChannelClosed);
    EXPECT_THAT(lost.error().message(), StartsWith("channel 2 is closed: "));
  }());
}

TEST_F(BrokerTest, ReadySaysWhetherNextWouldCompleteAtOnce) {
  const std::string name = queue("ready");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto admin = co_await open_channel(connection);
    CO_REQUIRE((co_await admin.queue_declare(name, {})).has_value());
    auto consumer = co_await (co_await open_channel(connection)).basic_consume(name, "c");
    CO_REQUIRE(consumer.has_value());
    EXPECT_FALSE(consumer->ready());

    CO_REQUIRE((co_await admin.basic_publish("", name, "one")).has_value());
    co_await testing::wait_until([&] { return consumer->ready(); });
    auto item = co_await consumer->next();
    CO_REQUIRE(item && item->has_value());
    EXPECT_FALSE(consumer->ready());
    EXPECT_TRUE((co_await (*item)->acker.ack()).has_value());

    CO_REQUIRE((co_await admin.queue_delete(name)).has_value());  // the broker cancels
    co_await testing::wait_until([&] { return consumer->ready(); });
    EXPECT_FALSE((co_await consumer->next()).has_value());
    EXPECT_TRUE(consumer->ready());  // stays ended
  }());
}

TEST_F(BrokerTest, TheChannelStaysOpenWhileADeliveryOrItsConsumerLives) {
  const std::string name = queue("held");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto admin = co_await open_channel(connection);  // channel 1
    CO_REQUIRE((co_await admin.queue_declare(name, QueueDeclareOptions{})).has_value());
    CO_REQUIRE((co_await admin.basic_publish("", name, "kept")).has_value());
    CO_REQUIRE((co_await admin.basic_publish("", name, "dropped")).has_value());

    std::optional<Delivery> kept;
    {
      auto consumer = co_await (co_await open_channel(connection)).basic_consume(name, "c");
      CO_REQUIRE(consumer.has_value());
      EXPECT_EQ(consumer->channel().id(), 2);
      auto first = co_await consumer->next();
      CO_REQUIRE(first && first->has_value());
      kept.emplace(std::move(**first));
      auto second = co_await consumer->next();
      CO_REQUIRE(second && second->has_value());
      EXPECT_EQ((*second)->body, "dropped");
    }  // the consumer and the second delivery go; the first delivery holds the channel
    EXPECT_EQ((co_await open_channel(connection)).id(), 3);
    EXPECT_TRUE((co_await kept->acker.ack()).has_value());
    kept.reset();  // now the channel closes, and the unsettled delivery goes back to the queue
    EXPECT_EQ((co_await open_channel(connection)).id(), 2);

    auto again = co_await admin.basic_consume(name, "again");
    CO_REQUIRE(again.has_value());
    auto item = co_await again->next();
    CO_REQUIRE(item && item->has_value());
    EXPECT_EQ((*item)->body, "dropped");
    EXPECT_TRUE((*item)->redelivered);
  }());
}

TEST_F(BrokerTest, DeliveriesAreTakenAndSettledOnTheConnectionsOwnThread) {
  const std::string name = queue("own-thread");
  constexpr int COUNT = 50;
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto admin = co_await open_channel(connection);
    CO_REQUIRE((co_await admin.queue_declare(name, {})).has_value());
    for (int i = 0; i < COUNT; ++i) {
      CO_REQUIRE((co_await admin.basic_publish("", name, std::to_string(i))).has_value());
    }
    {
      auto channel = co_await open_channel(connection);
      CO_REQUIRE((co_await channel.basic_qos(5)).has_value());
      auto consumer = co_await channel.basic_consume(name, "c");
      CO_REQUIRE(consumer.has_value());
      std::vector<std::string> bodies;
      std::vector<std::thread::id> threads;
      co_await asio::co_spawn(
          consumer->executor(),
          [&]() -> awaitable<void> {
            while (bodies.size() < COUNT) {
              auto item = co_await consumer->next();
              CO_REQUIRE(item && item->has_value());
              threads.push_back(std::this_thread::get_id());
              bodies.push_back((*item)->body);
              EXPECT_TRUE((co_await (*item)->acker.ack()).has_value());
            }
            // A request awaited from that thread is served as well.
            EXPECT_TRUE((co_await admin.basic_publish("", name, "last")).has_value());
          },
          asio::use_awaitable);
      CO_REQUIRE(bodies.size() == COUNT);
      for (int i = 0; i < COUNT; ++i)
        EXPECT_EQ(bodies[i], std::to_string(i));
      EXPECT_NE(threads.front(), std::this_thread::get_id());
      EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), COUNT);
    }
    // Every settlement reached the broker: the next consumer starts at the body published last.
    auto again = co_await admin.basic_consume(name, "again");
    CO_REQUIRE(again.has_value());
    auto item = co_await again->next();
    CO_REQUIRE(item && item->has_value());
    EXPECT_EQ((*item)->body, "last");
  }());
}

TEST_F(BrokerTest, StreamEndsWhenTheBrokerCancelsOrClosesTheChannel) {
  const std::string cancelled = queue("cancelled");
  const std::string closed = queue("closed");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto admin = co_await open_channel(connection);
    EXPECT_TRUE((co_await admin.queue_declare(cancelled, {})).has_value());
    EXPECT_TRUE((co_await admin.queue_declare(closed, {})).has_value());

    auto first = co_await (co_await open_channel(connection)).basic_consume(cancelled, "c");
    CO_REQUIRE(first.has_value());
    EXPECT_TRUE((co_await admin.queue_delete(cancelled)).has_value());
    EXPECT_FALSE((co_await first->next()).has_value());
    EXPECT_FALSE((co_await first->next()).has_value());  // stays ended

    auto second = co_await (co_await open_channel(connection)).basic_consume(closed, "c");
    CO_REQUIRE(second.has_value());
    EXPECT_TRUE((co_await admin.basic_publish("", closed, "x")).has_value());
    auto item = co_await second->next();
    CO_REQUIRE(item && item->has_value());
    EXPECT_TRUE((co_await (*item)->acker.ack()).has_value());
    // Settling the same delivery twice is refused by the broker, which closes the channel.
    EXPECT_TRUE((co_await (*item)->acker.ack()).has_value());
    EXPECT_FALSE((co_await second->next()).has_value());
    EXPECT_THAT(
        second->channel().close_reason(),
        StartsWith("channel closed by broker: 406 PRECONDITION_FAILED - unknown delivery tag"));
    EXPECT_TRUE(connection.is_connected());
  }());
}

TEST_F(BrokerTest, StreamEndsWhenTheBrokerClosesTheConnection) {
  if (!testing::broker_control_available()) {
    GTEST_SKIP() << "the broker's control tool is not reachable from here";
  }
  const std::string name = queue("forced");
  run([&]() -> awaitable<void> {
    auto connection = co_await connect();
    auto channel = co_await open_channel(connection);
    EXPECT_TRUE((co_await channel.queue_declare(name, {})).has_value());
    auto consumer = co_await channel.basic_consume(name, "c");
    CO_REQUIRE(consumer.has_value());
    const auto closed = testing::close_connections_at_broker();
    CO_REQUIRE(closed.has_value());
    EXPECT_FALSE((co_await consumer->next()).has_value());
    EXPECT_FALSE(connection.is_connected());
    EXPECT_EQ(connection.close_reason(),
              "connection closed by broker: 320 CONNECTION_FORCED - test fault");
    EXPECT_EQ(channel.status(), ChannelStatus::Closed);
    auto refused = co_await connection.create_channel();
    CO_REQUIRE(!refused.has_value());
    EXPECT_EQ(refused.error().message(),
              fmt::format("connection to {} is not open: connection closed by broker: 320 "
                          "CONNECTION_FORCED - test fault",
                          connection.broker_label()));
  }());
}

TEST_F(BrokerTest, ALostConnectionIsOneStreamErrorThenTheEnd) {
  const std::string name = queue("lost");
  testing::TcpRelay relay;
  run([&]() -> awaitable<void> {
    auto connection = co_await connect(relay.url());
    auto channel = co_await open_channel(connection);
    EXPECT_TRUE((co_await channel.queue_declare(name, {})).has_value());
    auto consumer = co_await channel.basic_consume(name, "c");
    CO_REQUIRE(consumer.has_value());
    relay.cut();
    auto item = co_await consumer->next();
    CO_REQUIRE(item.has_value());
    CO_REQUIRE(!item->has_value());
    EXPECT_EQ(item->error().kind(), ErrorKind::ConnectionLost);
    EXPECT_THAT(
        item->error().message(),
        StartsWith(fmt::format("connection to 127.0.0.1:{} (vhost '/') lost: ", relay.port())));
    EXPECT_FALSE((co_await consumer->next()).has_value());
    EXPECT_FALSE(connection.is_connected());
  }());
}

TEST_F(BrokerTest, ASilentBrokerIsNoticedByHeartbeatOrReplyTimeout) {
  const std::string name = queue("silent");
  struct Case {
    ConnectOptions options;
    bool request;  // wait for a reply (timeout) instead of for deliveries (heartbeat)
    const char* cause;
  };
  const Case cases[] = {
      {{.heartbeat = std::chrono::seconds(1)}, false, "heartbeat timeout, connection closed"},
      {{.heartbeat = std::chrono::seconds(0), .rpc_timeout = std::chrono::milliseconds(200)},
       true,
       "request timed out"},
  };
  for (const auto& c : cases) {
    testing::TcpRelay relay;
    run([&]() -> awaitable<void> {
      auto connection = co_await connect(relay.url(), c.options);
      auto channel = co_await open_channel(connection);
      EXPECT_TRUE((co_await channel.queue_declare(name, {})).has_value());
      auto consumer = co_await channel.basic_consume(name, "c");
      CO_REQUIRE(consumer.has_value());
      relay.freeze();
      std::string message;
      if (c.request) {
        auto declared = co_await channel.queue_declare(name, {.passive = true});
        CO_REQUIRE(!declared.has_value());
        message = declared.error().message();
      } else {
        auto item = co_await consumer->next();
        CO_REQUIRE(item && !item->has_value());
        message = item->error().message();
      }
      EXPECT_EQ(message, fmt::format("connection to 127.0.0.1:{} (vhost '/') lost: {}",
                                     relay.port(), c.cause));
      EXPECT_FALSE(connection.is_connected());
    }());
  }
}

}  // namespace
}  // namespace platform::amqp
