#include "quorbinet_common/rabbitmq.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker_test_support.hpp"
#include "platform_log/capture.hpp"

namespace quorbinet::common {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using platform::amqp::Channel;
using platform::amqp::Connection;
using platform::amqp::FieldTable;
using platform::amqp::QueueDeclareOptions;
using platform::amqp::testing::broker_url;
using platform::amqp::testing::run;
using platform::amqp::testing::unique_name;
using platform::log::LogCapture;
using Lines = std::vector<std::string>;

// A known exchange that no other part of the system publishes to in tests.
constexpr const char* EXCHANGE = "quorbinet.universe.updates";

FieldTable queue_arguments(const std::string& dlq, std::int64_t ttl) {
  FieldTable table;
  table.add("x-dead-letter-exchange", std::string())
      .add("x-dead-letter-routing-key", dlq)
      .add("x-message-ttl", ttl);
  return table;
}

FieldTable dlq_arguments(std::int64_t ttl) {
  FieldTable table;
  table.add("x-message-ttl", ttl);
  return table;
}

// Each test gets a pool, an admin connection of its own for arranging and checking broker
// state, and its own names; it deletes the queues and exchanges it made.
class QueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run([this]() -> awaitable<void> {
      auto pool = co_await RabbitMQPool::create(PoolConfig(broker_url(), 1));
      CO_REQUIRE(pool.has_value());
      pool_ = std::move(*pool);
      auto admin = co_await Connection::open(broker_url());
      CO_REQUIRE(admin.has_value());
      admin_.emplace(std::move(*admin));
    }());
  }

  void TearDown() override {
    run([this]() -> awaitable<void> {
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

  awaitable<Channel> admin() {
    auto channel = co_await admin_->create_channel();
    if (!channel) throw std::runtime_error(channel.error().message());
    co_return std::move(*channel);
  }

  // The queue and its dead-letter queue, both cleaned up.
  std::string queue_pair(const std::string& queue) {
    queues_.push_back(queue);
    queues_.push_back(queue + ".dlq");
    return queue;
  }
  std::string base_name(std::string_view label) {
    const std::string base = unique_name(label);
    queue_pair(fmt::format("{}.{}", EXCHANGE, base));
    for (int i = 1; i < 10; ++i)
      queue_pair(fmt::format("{}.{}-{}", EXCHANGE, base, i));
    return base;
  }
  std::string own_exchange(std::string_view label) {
    exchanges_.push_back(unique_name(label));
    return exchanges_.back();
  }

  awaitable<std::uint32_t> message_count(const std::string& queue) {
    auto channel = co_await admin();
    auto info = co_await channel.queue_declare(queue, QueueDeclareOptions{.passive = true});
    if (!info) throw std::runtime_error(info.error().message());
    co_return info->message_count;
  }
  // Whether the queue exists with exactly these arguments (a repeated declaration succeeds).
  awaitable<bool> has_arguments(const std::string& queue, FieldTable arguments) {
    auto channel = co_await admin();
    co_return (co_await channel.queue_declare(queue, QueueDeclareOptions{}, std::move(arguments)))
        .has_value();
  }

  std::shared_ptr<RabbitMQPool> pool_;
  std::optional<Connection> admin_;
  std::vector<std::string> queues_;
  std::vector<std::string> exchanges_;
};

TEST_F(QueuesTest, FreshSetUpCreatesTheQueueItsDeadLetterQueueAndTheBinding) {
  const std::string base = base_name("fresh");
  const std::string queue = fmt::format("{}.{}", EXCHANGE, base);
  const std::string dlq = queue + ".dlq";
  LogCapture log;
  run([&]() -> awaitable<void> {
    auto result =
        co_await pool_->setup_fanout_with_unique_queue_ttl(EXCHANGE, base, 60000, 5000, 10);
    CO_REQUIRE(result.has_value());
    EXPECT_EQ(*result, queue);
    EXPECT_EQ(
        log.lines(),
        (Lines{fmt::format(" INFO Declared fanout exchange: {}", EXCHANGE),
               fmt::format(" INFO Declared queue: {} (message TTL: 5000ms)", queue),
               fmt::format(" INFO Declared DLQ: {} (TTL: 60000ms)", dlq),
               fmt::format(" INFO Declared fanout exchange: {}", EXCHANGE),
               fmt::format(" INFO Bound queue {} to exchange {}", queue, EXCHANGE),
               fmt::format(" INFO Created new queue '{}' for consumer '{}' (message TTL: 5000ms)",
                           queue, base)}));
    EXPECT_TRUE(co_await has_arguments(queue, queue_arguments(dlq, 5000)));
    EXPECT_TRUE(co_await has_arguments(dlq, dlq_arguments(60000)));

    // Bound: a message published to the fanout exchange reaches the queue.
    auto consumer = co_await pool_->consume(queue, base, 10);
    CO_REQUIRE(consumer.has_value());
    const std::string body = unique_name("body");
    auto publisher = co_await admin();
    CO_REQUIRE((co_await publisher.basic_publish(EXCHANGE, "", body)).has_value());
    for (;;) {  // other tests' messages may pass through the shared exchange too
      auto item = co_await consumer->next();
      CO_REQUIRE(item && item->has_value());
      CO_REQUIRE((co_await (*item)->acker.ack()).has_value());
      if ((*item)->body == body) break;
    }
  }());
}

TEST_F(QueuesTest, AFreeExistingQueueIsReusedWithItsArgumentsMadeCurrent) {
  const std::string base = base_name("reuse");
  const std::string queue = fmt::format("{}.{}", EXCHANGE, base);
  run([&]() -> awaitable<void> {
    // An older client left the queue with another TTL and no consumer.
    auto channel = co_await admin();
    CO_REQUIRE((co_await channel.queue_declare(queue, QueueDeclareOptions{},
                                               queue_arguments(queue + ".dlq", 10000)))
                   .has_value());
    LogCapture log;
    auto result =
        co_await pool_->setup_fanout_with_unique_queue_ttl(EXCHANGE, base, 60000, 5000, 10);
    CO_REQUIRE(result.has_value());
    EXPECT_EQ(*result, queue);
    EXPECT_EQ(
        log.lines(),
        (Lines{fmt::format(" INFO Declared fanout exchange: {}", EXCHANGE),
               fmt::format(" INFO Found available queue '{}' (exists, 0 consumers) - ensuring "
                           "queue/DLQ config is current",
                           queue),
               fmt::format(" WARN Queue {} exists with different arguments, deleting and "
                           "recreating...",
                           queue),
               fmt::format(" INFO Deleted queue: {}", queue),
               fmt::format(" INFO Recreated queue: {} with message TTL: 5000ms", queue),
               fmt::format(" INFO Declared DLQ: {}.dlq (TTL: 60000ms)", queue),
               fmt::format(" INFO Declared fanout exchange: {}", EXCHANGE),
               fmt::format(" INFO Bound queue {} to exchange {}", queue, EXCHANGE)}));
    EXPECT_TRUE(co_await has_arguments(queue, queue_arguments(queue + ".dlq", 5000)));
  }());
}

TEST_F(QueuesTest, BusyNamesAreSkippedUpToTheLimit) {
  const std::string base = base_name("busy");
  run([&]() -> awaitable<void> {
    // Other terminals: consumers on another connection.
    auto others = co_await Connection::open(broker_url());
    CO_REQUIRE(others.has_value());
    std::vector<platform::amqp::Consumer> consumers;
    auto occupy = [&](std::string queue) -> awaitable<void> {
      auto channel = co_await others->create_channel();
      CO_REQUIRE(channel.has_value());
      CO_REQUIRE((co_await channel->queue_declare(queue, QueueDeclareOptions{},
                                                  queue_arguments(queue + ".dlq", 5000)))
                     .has_value());
      auto consumer = co_await channel->basic_consume(queue, "other");
      CO_REQUIRE(consumer.has_value());
      consumers.push_back(std::move(*consumer));
    };
    const std::string first = fmt::format("{}.{}", EXCHANGE, base);
    co_await occupy(first);

    LogCapture log;
    auto second =
        co_await pool_->setup_fanout_with_unique_queue_ttl(EXCHANGE, base, 60000, 5000, 10);
    CO_REQUIRE(second.has_value());
    EXPECT_EQ(*second, first + "-1");
    EXPECT_THAT(log.lines(), ::testing::Contains(fmt::format(
                                 "DEBUG Queue '{}' has 1 active consumers, trying next", first)));
    EXPECT_EQ(
        log.lines().back(),
        fmt::format(" INFO Created new queue '{}-1' for consumer '{}-1' (message TTL: 5000ms)",
                    first, base));

    for (int i = 1; i < 10; ++i)
      co_await occupy(fmt::format("{}-{}", first, i));
    log.clear();
    auto none = co_await pool_->setup_fanout_with_unique_queue_ttl(EXCHANGE, base, 60000, 5000, 10);
    CO_REQUIRE(!none.has_value());
    EXPECT_EQ(
        none.error().message(),
        fmt::format("RabbitMQ error: Could not find available queue after 10 attempts (base: {})",
                    base));
    Lines expected{fmt::format(" INFO Declared fanout exchange: {}", EXCHANGE)};
    expected.push_back(fmt::format("DEBUG Queue '{}' has 1 active consumers, trying next", first));
    for (int i = 1; i < 10; ++i) {
      expected.push_back(
          fmt::format("DEBUG Queue '{}-{}' has 1 active consumers, trying next", first, i));
    }
    EXPECT_EQ(log.lines(), expected);  // exactly ten passive declarations
  }());
}

TEST_F(QueuesTest, SetUpWithQueueArgumentsMigratesOnlyWhatDiffers) {
  struct Case {
    const char* label;
    std::int64_t old_queue_ttl;  // 0: no queue yet
    std::int64_t old_dlq_ttl;
    bool queue_migrated;
    bool dlq_migrated;
  };
  const Case cases[] = {
      {"empty", 0, 0, false, false},
      {"same", 5000, 60000, false, false},
      {"queue", 10000, 60000, true, false},
      {"dlq", 5000, 30000, false, true},
  };
  for (const auto& c : cases) {
    const std::string queue = queue_pair(unique_name(c.label));
    const std::string dlq = queue + ".dlq";
    run([&]() -> awaitable<void> {
      if (c.old_queue_ttl != 0) {
        auto channel = co_await admin();
        CO_REQUIRE((co_await channel.queue_declare(queue, QueueDeclareOptions{},
                                                   queue_arguments(dlq, c.old_queue_ttl)))
                       .has_value());
        CO_REQUIRE((co_await channel.queue_declare(dlq, QueueDeclareOptions{},
                                                   dlq_arguments(c.old_dlq_ttl)))
                       .has_value());
        CO_REQUIRE((co_await channel.basic_publish("", queue, "old")).has_value());
        CO_REQUIRE((co_await channel.basic_publish("", dlq, "old")).has_value());
      }
      LogCapture log;
      CO_REQUIRE(
          (co_await pool_->setup_queues_with_message_ttl(queue, dlq, 60000, 5000)).has_value());
      Lines expected;
      if (c.queue_migrated) {
        expected.push_back(fmt::format(
            " WARN Queue {} exists with different arguments, deleting and recreating...", queue));
        expected.push_back(fmt::format(" INFO Deleted queue: {}", queue));
        expected.push_back(
            fmt::format(" INFO Recreated queue: {} with message TTL: 5000ms", queue));
      } else {
        expected.push_back(fmt::format(" INFO Declared queue: {} (message TTL: 5000ms)", queue));
      }
      if (c.dlq_migrated) {
        expected.push_back(fmt::format(
            " WARN DLQ {} exists with different arguments, deleting and recreating...", dlq));
        expected.push_back(fmt::format(" INFO Deleted DLQ: {}", dlq));
        expected.push_back(fmt::format(" INFO Recreated DLQ: {} with TTL: 60000ms", dlq));
      } else {
        expected.push_back(fmt::format(" INFO Declared DLQ: {} (TTL: 60000ms)", dlq));
      }
      EXPECT_EQ(log.lines(), expected) << c.label;
      EXPECT_TRUE(co_await has_arguments(queue, queue_arguments(dlq, 5000))) << c.label;
      EXPECT_TRUE(co_await has_arguments(dlq, dlq_arguments(60000))) << c.label;
      // A migration drops the old messages; a matching queue keeps them.
      const bool kept = c.old_queue_ttl != 0;
      EXPECT_EQ(co_await message_count(queue), kept && !c.queue_migrated ? 1u : 0u) << c.label;
      EXPECT_EQ(co_await message_count(dlq), kept && !c.dlq_migrated ? 1u : 0u) << c.label;
    }());
  }
}

TEST_F(QueuesTest, ARefusalOtherThanDifferentArgumentsIsNoMigration) {
  const std::string queue = queue_pair(unique_name("invalid"));
  LogCapture log;
  run([&]() -> awaitable<void> {
    // A TTL above 2^63 goes out negative, which the broker refuses as an invalid argument.
    auto result =
        co_await pool_->setup_queues_with_message_ttl(queue, queue + ".dlq", 60000, UINT64_MAX);
    CO_REQUIRE(!result.has_value());
    EXPECT_THAT(
        result.error().message(),
        ::testing::StartsWith(fmt::format("RabbitMQ error: Failed to declare queue {}: channel "
                                          "closed by broker: 406 PRECONDITION_FAILED - invalid arg "
                                          "'x-message-ttl'",
                                          queue)));
    EXPECT_TRUE(log.lines().empty());
  }());
}

TEST_F(QueuesTest, ARejectedDeliveryLandsInTheDeadLetterQueue) {
  const std::string base = base_name("dead");
  run([&]() -> awaitable<void> {
    auto queue =
        co_await pool_->setup_fanout_with_unique_queue_ttl(EXCHANGE, base, 60000, 5000, 10);
    CO_REQUIRE(queue.has_value());
    LogCapture log;
    auto consumer = co_await pool_->consume(*queue, base, 0);
    CO_REQUIRE(consumer.has_value());
    EXPECT_EQ(log.lines(),
              Lines{fmt::format(" INFO Started consuming from queue: {} (prefetch: 0)", *queue)});
    auto publisher = co_await admin();
    CO_REQUIRE((co_await publisher.basic_publish("", *queue, "not an alert")).has_value());
    auto item = co_await consumer->next();
    CO_REQUIRE(item && item->has_value());
    EXPECT_EQ((*item)->body, "not an alert");
    CO_REQUIRE((co_await (*item)->acker.nack(false)).has_value());

    auto reader = co_await admin();
    auto dead = co_await reader.basic_consume(*queue + ".dlq", "reader");
    CO_REQUIRE(dead.has_value());
    auto landed = co_await dead->next();
    CO_REQUIRE(landed && landed->has_value());
    EXPECT_EQ((*landed)->body, "not an alert");
    EXPECT_EQ((*landed)->routing_key, *queue + ".dlq");
    CO_REQUIRE((co_await (*landed)->acker.ack()).has_value());
  }());
}

TEST_F(QueuesTest, ConsumeReportsRefusalsOfTheBroker) {
  run([&]() -> awaitable<void> {
    const std::string missing = unique_name("missing");
    auto consumer = co_await pool_->consume(missing, "tag", 5);
    CO_REQUIRE(!consumer.has_value());
    EXPECT_EQ(
        consumer.error().message(),
        fmt::format("RabbitMQ error: Failed to start consuming: channel closed by broker: 404 "
                    "NOT_FOUND - no queue '{}' in vhost '/'",
                    missing));
  }());
}

TEST_F(QueuesTest, BindingIsRefusedForUnknownExchangesWithoutBrokerTraffic) {
  platform::amqp::testing::TcpRelay relay;
  auto pool = run(RabbitMQPool::create(PoolConfig(relay.url(), 1)));
  ASSERT_TRUE(pool.has_value());
  // Nothing can reach the broker any more: a refusal that needed it would read differently.
  relay.stop_accepting();
  relay.cut();
  const char* names[] = {"Quorbinet.alerts.evaluated", "quorbinet.alerts.evaluated ", "",
                         "amq.fanout"};
  for (const char* name : names) {
    LogCapture log;
    auto bound = run((*pool)->bind_queue_to_exchange("q", name));
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().message(),
              fmt::format("RabbitMQ error: Unknown exchange '{}'. Exchange must be declared in "
                          "KNOWN_EXCHANGES whitelist (common/src/rabbitmq). Known exchanges: "
                          "quorbinet.api.commands, quorbinet.alerts, quorbinet.alerts.enriched, "
                          "quorbinet.alerts.evaluated, quorbinet.bars, quorbinet.candles, "
                          "quorbinet.config.updates, quorbinet.market-data, quorbinet.news, "
                          "quorbinet.news.context, quorbinet.pattern-alerts, "
                          "quorbinet.universe.updates, quorbinet.volume-acceleration, "
                          "quorbinet.watchlist.commands",
                          name));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(QueuesTest, SetUpOnAnUnknownExchangeCreatesTheQueuesBeforeTheRefusal) {
  const std::string exchange = own_exchange("unknown");
  const std::string base = unique_name("base");
  const std::string queue = queue_pair(fmt::format("{}.{}", exchange, base));
  run([&]() -> awaitable<void> {
    LogCapture log;
    auto result =
        co_await pool_->setup_fanout_with_unique_queue_ttl(exchange, base, 60000, 5000, 10);
    CO_REQUIRE(!result.has_value());
    EXPECT_THAT(result.error().message(), ::testing::StartsWith(fmt::format(
                                              "RabbitMQ error: Unknown exchange '{}'.", exchange)));
    EXPECT_EQ(log.lines(),
              (Lines{fmt::format(" INFO Declared fanout exchange: {}", exchange),
                     fmt::format(" INFO Declared queue: {} (message TTL: 5000ms)", queue),
                     fmt::format(" INFO Declared DLQ: {}.dlq (TTL: 60000ms)", queue)}));
    EXPECT_EQ(co_await message_count(queue), 0u);  // exists
  }());
}

TEST_F(QueuesTest, ExchangeDeclarationRefusedForAnotherType) {
  const std::string exchange = own_exchange("direct");
  run([&]() -> awaitable<void> {
    auto channel = co_await admin();
    CO_REQUIRE((co_await channel.exchange_declare(
                    exchange, "direct", platform::amqp::ExchangeDeclareOptions{.durable = true}))
                   .has_value());
    auto declared = co_await pool_->setup_fanout_exchange(exchange);
    CO_REQUIRE(!declared.has_value());
    EXPECT_EQ(declared.error().message(),
              fmt::format("RabbitMQ error: Failed to declare fanout exchange {}: channel closed by "
                          "broker: 406 PRECONDITION_FAILED - inequivalent arg 'type' for "
                          "exchange '{}' in vhost '/': received 'fanout' but current is 'direct'",
                          exchange, exchange));
  }());
}

TEST_F(QueuesTest, BindingRepairRedeclaresADeletedExchangeButNotAMissingQueue) {
  const std::string exchange = own_exchange("repair");
  const std::string queue = queue_pair(unique_name("bound"));
  run([&]() -> awaitable<void> {
    auto channel = co_await admin();
    CO_REQUIRE((co_await channel.queue_declare(queue, QueueDeclareOptions{})).has_value());
    CO_REQUIRE((co_await pool_->setup_fanout_exchange(exchange)).has_value());

    LogCapture log;
    CO_REQUIRE((co_await pool_->ensure_fanout_binding(queue, exchange)).has_value());
    EXPECT_EQ(log.lines(), Lines{fmt::format("DEBUG Verified binding: queue {} -> exchange {}",
                                             queue, exchange)});

    CO_REQUIRE((co_await channel.exchange_delete(exchange)).has_value());
    log.clear();
    CO_REQUIRE((co_await pool_->ensure_fanout_binding(queue, exchange)).has_value());
    EXPECT_EQ(log.lines(),
              (Lines{fmt::format(" INFO Exchange {} not found while binding queue {}, re-creating "
                                 "exchange",
                                 exchange, queue),
                     fmt::format(" INFO Declared fanout exchange: {}", exchange),
                     fmt::format(" INFO Re-established binding: queue {} -> exchange {}", queue,
                                 exchange)}));
    // Bound again: a message to the exchange arrives.
    CO_REQUIRE((co_await channel.basic_publish(exchange, "", "again")).has_value());
    auto consumer = co_await pool_->consume(queue, "t", 1);
    CO_REQUIRE(consumer.has_value());
    auto item = co_await consumer->next();
    CO_REQUIRE(item && item->has_value());
    EXPECT_EQ((*item)->body, "again");

    CO_REQUIRE((co_await channel.queue_delete(queue)).has_value());
    auto gone = co_await pool_->ensure_fanout_binding(queue, exchange);
    CO_REQUIRE(!gone.has_value());
    EXPECT_EQ(gone.error().message(),
              fmt::format("RabbitMQ error: Failed to bind queue {} to exchange {} after "
                          "re-creating: channel closed by broker: 404 NOT_FOUND - no queue '{}' "
                          "in vhost '/'",
                          queue, exchange, queue));
  }());
}

}  // namespace
}  // namespace quorbinet::common
