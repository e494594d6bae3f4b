/*
 * Table tests for parse_url, effective_port and valid_server_name. They cover which parts of an
 * accepted URL land in each Url field, the exact error text for refused input, default ports by
 * scheme, and which hosts pass as DNS names or IP addresses.
 */
#include "platform_websocket/url.hpp"

#include <string>

#include <gtest/gtest.h>

namespace platform::websocket {
namespace {

TEST(ParseUrlTest, ReadsHostPortAndTarget) {
  const struct {
    std::string_view text;
    Url url;
  } cases[] = {
      {"ws://127.0.0.1:8080/api/ws/alerts?api_key=k",
       {"ws", "127.0.0.1", 8080, "127.0.0.1:8080", "/api/ws/alerts?api_key=k"}},
      {"wss://api.example.com/api/ws/alerts",
       {"wss", "api.example.com", std::nullopt, "api.example.com", "/api/ws/alerts"}},
      {"ws://[::1]:9000/x", {"ws", "::1", 9000, "[::1]:9000", "/x"}},
      {"ws://[::1]", {"ws", "::1", std::nullopt, "[::1]", "/"}},
      {"ws://host", {"ws", "host", std::nullopt, "host", "/"}},
      {"ws://host?api_key=k", {"ws", "host", std::nullopt, "host", "/?api_key=k"}},
      {"ws://host:/p", {"ws", "host", std::nullopt, "host:", "/p"}},
      {"ws://host/p#fragment", {"ws", "host", std::nullopt, "host", "/p"}},
      {"ws://user:secret@host:81/", {"ws", "host", 81, "host:81", "/"}},
      {"ws://host:65535/", {"ws", "host", 65535, "host:65535", "/"}},
      {"ws://host/a{\"b\"}|c", {"ws", "host", std::nullopt, "host", "/a{\"b\"}|c"}},
      {"WS://host/", {"WS", "host", std::nullopt, "host", "/"}},  // scheme kept as written
      {"HTTP://host/", {"http", "host", std::nullopt, "host", "/"}},
      {"host:8080", {"", "host", 8080, "host:8080", "/"}},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    // ASSERT stops at the first refused URL, since comparing *url would then read an absent value.
    ASSERT_TRUE(url) << c.text << ": " << url.error().text();
    EXPECT_EQ(*url, c.url) << c.text;
  }
}

TEST(ParseUrlTest, RefusesWhatIsNoUsableUri) {
  // Owned strings, because two rows are built at run time and a view of them would dangle.
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {"", "HTTP format error: empty string"},
      {"ws://", "HTTP format error: invalid format"},
      {"ws:///path", "HTTP format error: invalid format"},
      {"localhost/path", "HTTP format error: invalid format"},
      {"ws://ho st/", "HTTP format error: invalid uri character"},
      {"ws://host\r\nX-Injected: 1/", "HTTP format error: invalid uri character"},
      {"ws://host/pa th", "HTTP format error: invalid uri character"},
      {"ws://host/p?q=\n", "HTTP format error: invalid uri character"},
      {"ws://host/\xc3\xa9", "HTTP format error: invalid uri character"},
      {"ws://a:1:2/", "HTTP format error: invalid authority"},
      {"ws://[::1/", "HTTP format error: invalid authority"},
      {"ws://[::1]x/", "HTTP format error: invalid authority"},
      {"ws://user@/", "HTTP format error: invalid authority"},
      {"ws://ho%41st/", "HTTP format error: invalid authority"},
      {"ws://host:99999/", "HTTP format error: invalid port"},
      {"ws://host:65536/", "HTTP format error: invalid port"},
      {"ws://host:8o/", "HTTP format error: invalid port"},
      {std::string(65, 's') + "://host/", "HTTP format error: scheme too long"},
      {"ws://host/" + std::string(65530, 'a'), "HTTP format error: uri too long"},
      {"/api/ws/alerts", "URL error: No host name in the URL"},
      {"*", "URL error: No host name in the URL"},
      {"ws://:8080/", "URL error: URL contains empty host name"},
      {"ws://[]/", "URL error: URL contains empty host name"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    // ASSERT_FALSE guards the error() call on the next line, which is only valid for a refused
    // URL.
    ASSERT_FALSE(url) << c.text;
    EXPECT_EQ(url.error().text(), c.error) << c.text;
  }
}

TEST(ParseUrlTest, DefaultPortFollowsTheScheme) {
  // ws and wss get 80 and 443 when no port is written; http gets no default, and an explicit port
  // always wins.
  EXPECT_EQ(parse_url("ws://h/")->effective_port(), 80);
  EXPECT_EQ(parse_url("wss://h/")->effective_port(), 443);
  EXPECT_EQ(parse_url("wss://h:8443/")->effective_port(), 8443);
  EXPECT_EQ(parse_url("http://h/")->effective_port(), std::nullopt);
  EXPECT_EQ(parse_url("http://h:81/")->effective_port(), 81);
}

TEST(ValidServerNameTest, AcceptsDnsNamesAndIpAddresses) {
  // Named: a temporary would be gone before the table's view of it is read.
  const std::string label_too_long(64, 'a');
  const struct {
    std::string_view host;
    bool valid;
  } cases[] = {
      {"api.example.com", true},
      {"localhost", true},
      {"localhost.", true},
      {"a_b.example", true},
      {"x-1.example", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"1st.example", true},
      {"127.1", false},
      {"1.2.3", false},
      {"-a.example", false},
      {"a-.example", false},
      {"a..b", false},
      {".a", false},
      {"", false},
      {"ex!ample.com", false},
      {"ex~ample.com", false},
      {label_too_long, false},
  };
  // A host made only of digits and dots passes only as a full dotted quad, so "127.1" fails while
  // "1st.example" passes. Underscores and a trailing dot are accepted, and a 64-character label is
  // refused.
  for (const auto& c : cases) {
    // Streaming c.host names the failing row in the message.
    EXPECT_EQ(valid_server_name(c.host), c.valid) << c.host;
  }
}

}  // namespace
}  // namespace platform::websocket
