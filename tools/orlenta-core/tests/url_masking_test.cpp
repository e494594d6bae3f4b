#include "orlenta_core/url_masking.hpp"

#include <gtest/gtest.h>

namespace orlenta::core {
namespace {

TEST(UrlMasking, ReplacesOnlyTheApiKeyValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://host:8080/api/ws/alerts", "ws://host:8080/api/ws/alerts"},
      {"ws://host/api/ws/alerts?api_key=s3cret", "ws://host/api/ws/alerts?api_key=***"},
      {"wss://h/p?a=1&api_key=k&b=2", "wss://h/p?a=1&api_key=***&b=2"},
      {"wss://h/p?api_key=a&b=c d&x=y", "wss://h/p?api_key=***&b=c d&x=y"},
      {"ws://h/p?api_key=&x=1", "ws://h/p?api_key=***&x=1"},
      {"ws://h/p?api_key=one&api_key=two", "ws://h/p?api_key=***&api_key=***"},
      {"ws://h/p?my_api_key=v&API_KEY=w", "ws://h/p?my_api_key=v&API_KEY=w"},
      {"ws://h/p?api_key=k#api_key=frag", "ws://h/p?api_key=***#api_key=frag"},
      {"ws://h/p?api_key", "ws://h/p?api_key"},
      {"ws://h/p?", "ws://h/p?"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases)
    EXPECT_EQ(mask_api_key(url), masked) << url;
}

}  // namespace
}  // namespace orlenta::core
