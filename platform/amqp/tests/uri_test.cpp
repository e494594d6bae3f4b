#include "platform_amqp/uri.hpp"

#include <gtest/gtest.h>

namespace platform::amqp {
namespace {

struct GoodCase {
  const char* text;
  Uri expected;
};

TEST(ParseUri, ReadsPartsAndAppliesDefaults) {
  const GoodCase cases[] = {
      {"amqp://", {false, "guest", "guest", "localhost", 5672, "/"}},
      {"amqps://", {true, "guest", "guest", "localhost", 5671, "/"}},
      {"AMQP://broker", {false, "guest", "guest", "broker", 5672, "/"}},
      {"amqp://127.0.0.1:5673/%2f", {false, "guest", "guest", "127.0.0.1", 5673, "/"}},
      {"amqp://user@h/", {false, "user", "guest", "h", 5672, "/"}},
      {"amqp://u:p%40ss@h:1/vh", {false, "u", "p@ss", "h", 1, "vh"}},
      {"amqp://u:@h", {false, "u", "", "h", 5672, "/"}},
      {"amqps://u:p@[::1]:5671/prod%2Fa?heartbeat=5", {true, "u", "p", "::1", 5671, "prod/a"}},
      {"amqp://h:/x", {false, "guest", "guest", "h", 5672, "x"}},
      {"amqp://u:p@h/a%40b", {false, "u", "p", "h", 5672, "a@b"}},
  };
  for (const auto& c : cases) {
    const auto uri = parse_uri(c.text);
    ASSERT_TRUE(uri.has_value()) << c.text << ": " << uri.error().message();
    EXPECT_EQ(*uri, c.expected) << c.text;
  }
}

struct BadCase {
  const char* text;
  const char* message;
};

constexpr const char* AT_AFTER_HOST =
    "invalid AMQP URI: '@' after the host ('/', '?' and '#' in a user name or password are "
    "written %2f, %3f and %23)";

TEST(ParseUri, RefusesMalformedUrisWithoutEchoingCredentials) {
  const BadCase cases[] = {
      {"localhost:5672", "invalid AMQP URI: expected amqp:// or amqps://"},
      {"http://h", "invalid AMQP URI: unsupported scheme 'http' (expected amqp or amqps)"},
      {"u:secret@x://h", "invalid AMQP URI: unsupported scheme (expected amqp or amqps)"},
      {"amqp://u:secret@h:port", "invalid AMQP URI: the port must be a number from 1 to 65535"},
      {"amqp://u:secret", "invalid AMQP URI: the port must be a number from 1 to 65535"},
      {"amqp://h:0", "invalid AMQP URI: the port must be a number from 1 to 65535"},
      {"amqp://h:65536", "invalid AMQP URI: the port must be a number from 1 to 65535"},
      {"amqp://h/a/b",
       "invalid AMQP URI: the virtual host must be one path segment ('/' is written %2f)"},
      {"amqp://u:se%2@h", "invalid AMQP URI: bad percent-encoding in the password"},
      {"amqp://[::1", "invalid AMQP URI: unterminated IPv6 address"},
      {"amqp://u:secret/x@h/", AT_AFTER_HOST},
      {"amqp://u:5672#secret@h/", AT_AFTER_HOST},
      {"amqp://u:1?secret@h/", AT_AFTER_HOST},
      // An '@' in the password before its unencoded '/', '?' or '#'.
      {"amqp://u:se@cret/secret@h/", AT_AFTER_HOST},
      {"amqp://u:se@cret?secret@h/", AT_AFTER_HOST},
      {"amqp://u:se@cret#secret@h/", AT_AFTER_HOST},
      // An '@' in the virtual host, the query or the fragment of an otherwise sound URI.
      {"amqp://u:secret@h/v@x", AT_AFTER_HOST},
      {"amqp://u:secret@h/vh?x=a@b", AT_AFTER_HOST},
      {"amqp://h/vh#a@b", AT_AFTER_HOST},
  };
  for (const auto& c : cases) {
    const auto uri = parse_uri(c.text);
    ASSERT_FALSE(uri.has_value()) << c.text;
    EXPECT_EQ(uri.error().message(), c.message) << c.text;
    EXPECT_EQ(uri.error().kind(), ErrorKind::InvalidUri);
    EXPECT_EQ(uri.error().message().find("secret"), std::string::npos);
  }
}

TEST(BrokerLabel, NamesHostPortAndVhostOnly) {
  EXPECT_EQ(parse_uri("amqp://u:secret@10.0.0.1:5673/%2f")->broker_label(),
            "10.0.0.1:5673 (vhost '/')");
  EXPECT_EQ(parse_uri("amqps://u:secret@[::1]/prod")->broker_label(), "[::1]:5671 (vhost 'prod')");
}

}  // namespace
}  // namespace platform::amqp
