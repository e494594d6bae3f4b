#include "orlenta_tui/feed_selection.hpp"

#include <gtest/gtest.h>

namespace orlenta::tui {
namespace {

using Text = std::optional<std::string>;

TEST(FeedSelection, SettlesUrlKeyAndConnectionLine) {
  struct Case {
    Text arg_url, arg_key, config_url, config_key;
    Text effective;
    const char* line;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}, "Connection: RabbitMQ (amqp://guest:***@127.0.0.1:5673/%2f)"},
      {{}, {"k"}, {}, {}, {}, "Connection: RabbitMQ (amqp://guest:***@127.0.0.1:5673/%2f)"},
      {{"ws://h:8080/api/ws/alerts"},
       {"k1"},
       {},
       {},
       {"ws://h:8080/api/ws/alerts?api_key=k1"},
       "Connection: WebSocket (ws://h:8080/api/ws/alerts) (with auth)"},
      {{"ws://h/a?x=1"},
       {"a&b= c"},
       {},
       {},
       {"ws://h/a?x=1&api_key=a&b= c"},
       "Connection: WebSocket (ws://h/a) (with auth)"},
      {{"ws://h/a?x=1"},
       {""},
       {},
       {"configured"},
       {"ws://h/a?x=1"},
       "Connection: WebSocket (ws://h/a) (with auth)"},
      {{},
       {},
       {"wss://cfg/api/ws/alerts?api_key=inline"},
       {},
       {"wss://cfg/api/ws/alerts?api_key=inline"},
       "Connection: WebSocket (wss://cfg/api/ws/alerts?api_key=***)"},
      {{"ws://cli/x"},
       {},
       {"ws://cfg/x"},
       {"cfgkey"},
       {"ws://cli/x?api_key=cfgkey"},
       "Connection: WebSocket (ws://cli/x) (with auth)"},
      {{}, {}, {""}, {}, {""}, "Connection: WebSocket ()"},
      {{"ws://h/a?q=1#frag"},
       {"k#ey"},
       {},
       {},
       {"ws://h/a?q=1#frag&api_key=k#ey"},
       "Connection: WebSocket (ws://h/a) (with auth)"},
      {{"ws://h/a#api_key=inline"},
       {"k"},
       {},
       {},
       {"ws://h/a#api_key=inline?api_key=k"},
       "Connection: WebSocket (ws://h/a#api_key=***) (with auth)"},
      {{"ws://h/a?q=1#frag&api_key=inline"},
       {},
       {},
       {},
       {"ws://h/a?q=1#frag&api_key=inline"},
       "Connection: WebSocket (ws://h/a?q=1#frag&api_key=***)"},
  };
  for (const auto& c : cases) {
    Args args;
    args.websocket_url = c.arg_url;
    args.api_key = c.arg_key;
    core::ConnectionConfig connection{c.config_url, c.config_key};
    const FeedChoice feed = settle_feed(args, connection);
    EXPECT_EQ(feed.websocket_url, c.effective);
    EXPECT_EQ(connection_line(feed, "amqp://guest:guest@127.0.0.1:5673/%2f"), c.line);
  }
}

TEST(FeedSelection, BrokerUrlWithoutPasswordIsShownUnchanged) {
  EXPECT_EQ(connection_line({}, "amqp://127.0.0.1/"), "Connection: RabbitMQ (amqp://127.0.0.1/)");
  EXPECT_EQ(connection_line({}, ""), "Connection: RabbitMQ ()");
}

}  // namespace
}  // namespace orlenta::tui
