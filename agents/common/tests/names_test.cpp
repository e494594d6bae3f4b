#include "quorbinet_common/rabbitmq.hpp"

#include <gtest/gtest.h>

namespace quorbinet::common {
namespace {

TEST(KnownExchanges, HoldsTheFourteenNamesInOrder) {
  const std::vector<std::string_view> expected{"quorbinet.api.commands",
                                               "quorbinet.alerts",
                                               "quorbinet.alerts.enriched",
                                               "quorbinet.alerts.evaluated",
                                               "quorbinet.bars",
                                               "quorbinet.candles",
                                               "quorbinet.config.updates",
                                               "quorbinet.market-data",
                                               "quorbinet.news",
                                               "quorbinet.news.context",
                                               "quorbinet.pattern-alerts",
                                               "quorbinet.universe.updates",
                                               "quorbinet.volume-acceleration",
                                               "quorbinet.watchlist.commands"};
  EXPECT_EQ(std::vector<std::string_view>(KNOWN_EXCHANGES.begin(), KNOWN_EXCHANGES.end()),
            expected);
}

TEST(KnownExchanges, MatchesWholeNamesExactly) {
  const std::pair<const char*, bool> cases[] = {
      {"quorbinet.alerts.evaluated", true},
      {"quorbinet.watchlist.commands", true},
      {"Quorbinet.alerts.evaluated", false},
      {"quorbinet.alerts.evaluated ", false},
      {"quorbinet.alerts.eval", false},
      {"quorbinet.alerts.evaluated.x", false},
      {"", false},
      {"amq.fanout", false},
  };
  for (const auto& [name, known] : cases)
    EXPECT_EQ(is_known_exchange(name), known) << name;
}

TEST(MaskUrlPassword, ReplacesOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"amqp://guest:guest@127.0.0.1:5673/%2f", "amqp://guest:***@127.0.0.1:5673/%2f"},
      {"amqps://user:p%40ss:w@broker.example:5671/prod",
       "amqps://user:***@broker.example:5671/prod"},
      {"amqp://user@host:5672/%2f", "amqp://user@host:5672/%2f"},
      {"amqp://host:5672/vh", "amqp://host:5672/vh"},
      {"amqp://user:@host", "amqp://user:@host"},
      {"amqp://u:se@cret@host", "amqp://u:***@host"},
      {"u:secret@host", "u:***@host"},
      // Unencoded '/', '?' or '#' in the password: hidden up to the '@' that ends it.
      {"amqp://guest:Pw/Slash1@127.0.0.1:5672/%2f", "amqp://guest:***@127.0.0.1:5672/%2f"},
      {"amqp://guest:Pw?q@127.0.0.1:5672/%2f", "amqp://guest:***@127.0.0.1:5672/%2f"},
      {"amqps://guest:5672#x@h/", "amqps://guest:***@h/"},
      // An '@' before it, or an '@' anywhere after the host: hidden up to the last '@'.
      {"amqp://u:a@b/c@h/", "amqp://u:***@h/"},
      {"amqp://guest:ab@cd?efgh@127.0.0.1:5672", "amqp://guest:***@127.0.0.1:5672"},
      {"amqp://guest:Ab@Cd#Ef12@127.0.0.1:5672", "amqp://guest:***@127.0.0.1:5672"},
      {"amqp://u:secret@host/vh?x=a@b", "amqp://u:***@b"},
      {"amqp://user@host/v@x", "amqp://user@host/v@x"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases)
    EXPECT_EQ(mask_url_password(url), masked) << url;
}

}  // namespace
}  // namespace quorbinet::common
