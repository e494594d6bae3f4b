#include "orlenta_bench_harness/broker_url.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace orlenta::bench {
namespace {

// The decoded parts; the URL as given is compared apart.
void expect_parts(const BrokerTarget& got, const BrokerTarget& want) {
  EXPECT_EQ(got.user, want.user);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.host, want.host);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.vhost, want.vhost);
}

struct UrlCase {
  std::string label;
  std::string url;
  BrokerTarget parts;
  friend void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.url; }
};

class BrokerUrlReads : public testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrlReads, IntoItsParts) {
  const UrlCase& c = GetParam();
  const auto target = parse_broker_url(c.url);
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(target->url, c.url);
  expect_parts(*target, c.parts);
}

INSTANTIATE_TEST_SUITE_P(Urls, BrokerUrlReads,
                         testing::Values(UrlCase{"DefaultVhostEncoded",
                                                 "amqp://guest:guest@127.0.0.1:5673/%2f",
                                                 {"", "guest", "guest", "127.0.0.1", 5673, "/"}},
                                         UrlCase{"EncodedCredentialsDefaultPort",
                                                 "amqp://u%40x:p%3Aw@localhost/runs",
                                                 {"", "u@x", "p:w", "localhost", 5672, "runs"}}),
                         [](const auto& info) { return info.param.label; });

TEST(BrokerUrl, RefusesWhatItCannotServe) {
  EXPECT_EQ(parse_broker_url("amqps://guest:guest@127.0.0.1:5671/%2f").error(),
            "amqps is not supported here");
  EXPECT_EQ(parse_broker_url("http://127.0.0.1/").error(), "cannot read the broker URL");
}

struct VhostCase {
  std::string label;
  std::string url;
  std::string name;
  std::string expected;
  friend void PrintTo(const VhostCase& c, std::ostream* out) { *out << c.url << " + " << c.name; }
};

class BrokerUrlWithVhost : public testing::TestWithParam<VhostCase> {};

TEST_P(BrokerUrlWithVhost, KeepsTheAuthorityAsGiven) {
  const VhostCase& c = GetParam();
  const auto target = parse_broker_url(c.url);
  ASSERT_TRUE(target.has_value()) << target.error();
  const BrokerTarget other = target->with_vhost(c.name);
  EXPECT_EQ(other.url, c.expected);
  BrokerTarget want = *target;
  want.vhost = c.name;
  expect_parts(other, want);

  // Read back, it names the same broker and credentials in the new vhost.
  const auto again = parse_broker_url(other.url);
  ASSERT_TRUE(again.has_value()) << again.error();
  expect_parts(*again, want);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, BrokerUrlWithVhost,
    testing::Values(VhostCase{"InPlaceOfTheDefault", "amqp://guest:guest@127.0.0.1:5673/%2f",
                              "orlenta-idle-4242",
                              "amqp://guest:guest@127.0.0.1:5673/orlenta-idle-4242"},
                    VhostCase{"NoPathAndANameToEncode", "amqp://u%40x:p%3Aw@localhost", "a/b c",
                              "amqp://u%40x:p%3Aw@localhost/a%2Fb%20c"},
                    VhostCase{"EmptyPath", "amqp://guest:guest@127.0.0.1:5673/", "orlenta-ingest-7",
                              "amqp://guest:guest@127.0.0.1:5673/orlenta-ingest-7"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace orlenta::bench
