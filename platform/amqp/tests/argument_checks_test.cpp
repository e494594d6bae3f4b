// Requests the protocol cannot carry are refused before anything is sent, and before the
// channel's state is looked at: the same error on an open channel as on a closed one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "broker_test_support.hpp"
#include "platform_amqp/channel.hpp"
#include "platform_amqp/connection.hpp"
#include "platform_amqp/consumer.hpp"

namespace platform::amqp {
namespace {

using boost::asio::awaitable;
using testing::broker_url;
using testing::run;

const std::string LONG(256, 'x');

FieldTable long_key() {
  FieldTable table;
  table.add(LONG, true);
  return table;
}

using Call = std::function<awaitable<std::optional<Error>>(Channel&)>;

// The error of a request, or nothing when it succeeded.
template <typename Request>
Call refused_by(Request request) {
  return [request](Channel& c) -> awaitable<std::optional<Error>> {
    const auto result = co_await request(c);
    if (result) co_return std::nullopt;
    co_return result.error();
  };
}

struct Case {
  std::string_view label;
  Call call;
  std::string_view refused;  // what the error names: the first failing argument
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"exchange_declare name",
       refused_by([](Channel& c) { return c.exchange_declare(LONG, "fanout", {}); }),
       "the exchange name"},
      {"exchange_declare type",
       refused_by([](Channel& c) { return c.exchange_declare("e", LONG, {}); }),
       "the exchange type"},
      {"exchange_declare arguments",
       refused_by([](Channel& c) { return c.exchange_declare("e", "fanout", {}, long_key()); }),
       "a field table key"},
      {"exchange_declare all",
       refused_by([](Channel& c) { return c.exchange_declare(LONG, LONG, {}, long_key()); }),
       "the exchange name"},
      {"exchange_delete name", refused_by([](Channel& c) { return c.exchange_delete(LONG); }),
       "the exchange name"},
      {"queue_declare arguments",
       refused_by([](Channel& c) { return c.queue_declare("q", {}, long_key()); }),
       "a field table key"},
      {"queue_declare all",
       refused_by([](Channel& c) { return c.queue_declare(LONG, {}, long_key()); }),
       "the queue name"},
      {"queue_bind exchange", refused_by([](Channel& c) { return c.queue_bind("q", LONG, ""); }),
       "the exchange name"},
      {"queue_bind routing key",
       refused_by([](Channel& c) { return c.queue_bind("q", "amq.fanout", LONG); }),
       "the routing key"},
      {"queue_bind arguments",
       refused_by([](Channel& c) { return c.queue_bind("q", "amq.fanout", "", long_key()); }),
       "a field table key"},
      {"queue_bind exchange and routing key",
       refused_by([](Channel& c) { return c.queue_bind("q", LONG, LONG, long_key()); }),
       "the exchange name"},
      {"queue_bind all",
       refused_by([](Channel& c) { return c.queue_bind(LONG, LONG, LONG, long_key()); }),
       "the queue name"},
      {"queue_delete name", refused_by([](Channel& c) { return c.queue_delete(LONG); }),
       "the queue name"},
      {"basic_consume tag", refused_by([](Channel& c) { return c.basic_consume("q", LONG); }),
       "the consumer tag"},
      {"basic_consume arguments",
       refused_by([](Channel& c) { return c.basic_consume("q", "", {}, long_key()); }),
       "a field table key"},
      {"basic_consume all",
       refused_by([](Channel& c) { return c.basic_consume(LONG, LONG, {}, long_key()); }),
       "the queue name"},
      {"basic_publish routing key",
       refused_by([](Channel& c) { return c.basic_publish("", LONG, "body"); }), "the routing key"},
      {"basic_publish content type", refused_by([](Channel& c) {
         return c.basic_publish("", "q", "body", PublishOptions(LONG));
       }),
       "the content type"},
      {"basic_publish all", refused_by([](Channel& c) {
         return c.basic_publish(LONG, LONG, "body", PublishOptions(LONG));
       }),
       "the exchange name"},
  };
  return all;
}

TEST(ArgumentChecks, ComeInEachMethodsOrderBeforeTheChannelsStateAndSendNothing) {
  run([]() -> awaitable<void> {
    auto connection = co_await Connection::open(broker_url());
    CO_REQUIRE(connection.has_value());
    auto open = co_await connection->create_channel();
    auto closed = co_await connection->create_channel();
    CO_REQUIRE(open.has_value() && closed.has_value());
    CO_REQUIRE((co_await closed->close()).has_value());

    for (const Case& c : cases()) {
      const std::string expected =
          std::string(c.refused) + " is 256 bytes long; AMQP allows at most 255";
      for (Channel* channel : {&*open, &*closed}) {
        const auto error = co_await c.call(*channel);
        CO_REQUIRE(error.has_value());
        EXPECT_EQ(error->kind(), ErrorKind::InvalidArgument) << c.label;
        EXPECT_EQ(error->message(), expected) << c.label;
      }
      EXPECT_TRUE(open->is_connected()) << c.label;
    }
    // Nothing reached the broker: the channel still works.
    auto fanout = co_await open->exchange_declare("amq.fanout", "fanout", {.passive = true});
    EXPECT_TRUE(fanout.has_value());
  }());
}

}  // namespace
}  // namespace platform::amqp
