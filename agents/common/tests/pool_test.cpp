#include "quorbinet_common/rabbitmq.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "broker_test_support.hpp"
#include "platform_log/capture.hpp"
#include "pool_test_peer.hpp"

namespace quorbinet::common {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using platform::amqp::testing::broker_url;
using platform::amqp::testing::run;
using platform::amqp::testing::unique_name;
using platform::amqp::testing::wait_until;
using platform::log::LogCapture;
using Peer = RabbitMQPoolTestPeer;
using Lines = std::vector<std::string>;

awaitable<std::shared_ptr<RabbitMQPool>> make_pool(std::string url, std::size_t slots) {
  auto pool = co_await RabbitMQPool::create(PoolConfig(std::move(url), slots));
  if (!pool) throw std::runtime_error(pool.error().message());
  co_return std::move(*pool);
}

TEST(RabbitMQPool, ConnectsWithTheMaskedUrlLoggedAndOpensEverySlot) {
  LogCapture log;
  const std::string url = broker_url();
  auto pool = run(make_pool(url, 3));
  EXPECT_EQ(log.lines(), (Lines{" INFO Connecting to RabbitMQ: " + mask_url_password(url),
                                " INFO Connected to RabbitMQ", "DEBUG Created channel 0",
                                "DEBUG Created channel 1", "DEBUG Created channel 2"}));
  EXPECT_EQ(log.lines()[0].find(platform::amqp::parse_uri(url)->password + "@"), std::string::npos);
  EXPECT_EQ(pool->config().url, url);
  EXPECT_EQ(pool->config().channel_count, 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(Peer::slot(*pool, i).is_connected());

  std::vector<std::size_t> order;
  for (int i = 0; i < 7; ++i)
    order.push_back(pool->next_channel_index());
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(RabbitMQPool, EveryHandOutOpensOneNewChannelAndKeepsTheSlotChannel) {
  auto pool = run(make_pool(broker_url(), 1));
  const auto connection = Peer::connection(*pool);
  const auto slot = Peer::slot(*pool, 0);
  LogCapture log;
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      const auto before = connection.channels_opened();
      auto channel = co_await pool->get_healthy_channel();
      CO_REQUIRE(channel.has_value());
      EXPECT_EQ(connection.channels_opened(), before + 1);
      EXPECT_NE(channel->id(), slot.id());
      EXPECT_TRUE(channel->is_connected());
    }
  }());
  EXPECT_TRUE(slot.is_connected());
  EXPECT_EQ(Peer::slot(*pool, 0).id(), slot.id());
  EXPECT_TRUE(log.lines().empty());
}

TEST(RabbitMQPool, RefusesZeroSlotsBeforeAnyTraffic) {
  LogCapture log;
  auto pool = run(RabbitMQPool::create(PoolConfig(broker_url(), 0)));
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message(),
            "RabbitMQ error: Invalid pool settings: channel_count must be at least 1");
  EXPECT_TRUE(log.lines().empty());
}

TEST(RabbitMQPool, UnreachableOrMalformedUrlsFailToConnect) {
  platform::amqp::testing::TcpRelay closed;
  closed.stop_accepting();
  const std::string unreachable =
      fmt::format("amqp://guest:s3cret@127.0.0.1:{}/%2f", closed.port());
  const std::pair<std::string, std::string> cases[] = {
      {unreachable, fmt::format("RabbitMQ error: Failed to connect: cannot connect to "
                                "127.0.0.1:{} (vhost '/'): Connection refused",
                                closed.port())},
      {"amqp://guest:s3cret@127.0.0.1:99999/%2f",
       "RabbitMQ error: Failed to connect: invalid AMQP URI: the port must be a number from 1 to "
       "65535"},
  };
  for (const auto& [url, expected] : cases) {
    LogCapture log;
    auto pool = run(RabbitMQPool::create(PoolConfig(url, 1)));
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().message(), expected);
    EXPECT_EQ(log.lines(), Lines{" INFO Connecting to RabbitMQ: " + mask_url_password(url)});
    EXPECT_EQ(log.lines()[0].find("s3cret"), std::string::npos);
  }
}

TEST(RabbitMQPool, RepairsASlotWhoseChannelTheBrokerClosed) {
  auto pool = run(make_pool(broker_url(), 1));
  const auto connection = Peer::connection(*pool);
  run([&]() -> awaitable<void> {
    // A refused passive declaration makes the broker close the slot's own channel.
    auto slot = Peer::slot(*pool, 0);
    auto refused = co_await slot.queue_declare(
        unique_name("absent"), platform::amqp::QueueDeclareOptions{.passive = true});
    CO_REQUIRE(!refused.has_value());
    EXPECT_FALSE(slot.is_connected());

    LogCapture log;
    auto before = connection.channels_opened();
    auto channel = co_await pool->get_healthy_channel();
    CO_REQUIRE(channel.has_value());
    EXPECT_EQ(connection.channels_opened(), before + 2);  // the replacement and the returned one
    EXPECT_EQ(log.lines(), Lines{" WARN Replaced closed channel in pool slot 0 with new channel"});
    const auto replacement = Peer::slot(*pool, 0);
    EXPECT_TRUE(replacement.is_connected());
    EXPECT_NE(replacement.id(), channel->id());

    log.clear();
    before = connection.channels_opened();
    CO_REQUIRE((co_await pool->get_healthy_channel()).has_value());
    EXPECT_EQ(connection.channels_opened(), before + 1);
    EXPECT_TRUE(log.lines().empty());
  }());
}

TEST(RabbitMQPool, ConcurrentCallersAfterAForcedCloseReconnectOnce) {
  if (!platform::amqp::testing::broker_control_available()) {
    GTEST_SKIP() << "the broker's control tool is not reachable from here";
  }
  auto pool = run(make_pool(broker_url(), 2));
  const auto old_connection = Peer::connection(*pool);
  run([&]() -> awaitable<void> {
    const auto closed = platform::amqp::testing::close_connections_at_broker();
    CO_REQUIRE(closed.has_value());
    co_await wait_until([&] { return !old_connection.is_connected(); });

    LogCapture log;
    using namespace asio::experimental::awaitable_operators;
    auto [first, second] = co_await (pool->get_healthy_channel() && pool->get_healthy_channel());
    CO_REQUIRE(first.has_value() && second.has_value());
    EXPECT_TRUE(first->is_connected());
    EXPECT_TRUE(second->is_connected());
    const auto connection = Peer::connection(*pool);
    EXPECT_TRUE(connection.is_connected());
    EXPECT_FALSE(old_connection.is_connected());
    EXPECT_TRUE(Peer::slot(*pool, 0).is_connected());
    EXPECT_TRUE(Peer::slot(*pool, 1).is_connected());
    // Two slot replacements and two hand-outs, all on the one new connection.
    EXPECT_EQ(connection.channels_opened(), 4u);

    Lines lines = log.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{" INFO Successfully reconnected to RabbitMQ",
                            " WARN RabbitMQ connection is dead, attempting to reconnect...",
                            " WARN Replaced closed channel in pool slot 0 with new channel",
                            " WARN Replaced closed channel in pool slot 1 with new channel"}));
    const Lines in_order = log.lines();
    EXPECT_EQ(in_order[0], " WARN RabbitMQ connection is dead, attempting to reconnect...");
    EXPECT_EQ(in_order[1], " INFO Successfully reconnected to RabbitMQ");
  }());
}

TEST(RabbitMQPool, AnUnreachableBrokerFailsEachCallUntilItIsBack) {
  platform::amqp::testing::TcpRelay relay;
  auto pool = run(make_pool(relay.url(), 1));
  const auto old_connection = Peer::connection(*pool);
  run([&]() -> awaitable<void> {
    relay.stop_accepting();
    relay.cut();
    co_await wait_until([&] { return !old_connection.is_connected(); });

    LogCapture log;
    const std::string reconnect_error = fmt::format(
        "RabbitMQ error: Failed to reconnect to RabbitMQ: cannot connect to 127.0.0.1:{} (vhost "
        "'/'): Connection refused",
        relay.port());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto channel = co_await pool->get_healthy_channel();
      CO_REQUIRE(!channel.has_value());
      EXPECT_EQ(
          channel.error().message(),
          "RabbitMQ error: Failed to create replacement channel for slot 0: " + reconnect_error);
    }
    EXPECT_EQ(log.lines(),
              (Lines{" WARN RabbitMQ connection is dead, attempting to reconnect...",
                     " WARN RabbitMQ connection is dead, attempting to reconnect..."}));

    relay.start_accepting();
    log.clear();
    auto channel = co_await pool->get_healthy_channel();
    CO_REQUIRE(channel.has_value());
    EXPECT_EQ(log.lines(),
              (Lines{" WARN RabbitMQ connection is dead, attempting to reconnect...",
                     " INFO Successfully reconnected to RabbitMQ",
                     " WARN Replaced closed channel in pool slot 0 with new channel"}));
  }());
}

}  // namespace
}  // namespace quorbinet::common
