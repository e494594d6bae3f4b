#include "orlenta_tui/args.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace orlenta::tui {
namespace {

class ArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY"}) {
      unsetenv(name);
    }
  }
  void TearDown() override { SetUp(); }

  std::expected<Args, int> parse(std::vector<const char*> words) {
    words.insert(words.begin(), "orlenta");
    out.str("");
    err.str("");
    return Args::parse(words, out, err);
  }

  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(ArgsTest, DefaultsWithNothingGiven) {
  auto args = parse({});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->config, "orlenta.toml");
  EXPECT_EQ(args->rabbitmq_url, std::nullopt);
  EXPECT_EQ(args->websocket_url, std::nullopt);
  EXPECT_EQ(args->api_key, std::nullopt);
  EXPECT_EQ(args->tier, std::nullopt);
  EXPECT_EQ(args->lines, std::nullopt);
  EXPECT_FALSE(args->standard);
}

TEST_F(ArgsTest, CommandLineBeatsEnvironmentBeatsDefault) {
  struct Case {
    const char* variable;
    const char* env_value;
    std::vector<const char*> words;
    std::optional<std::string> Args::*field;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"RABBITMQ_URL", "amqp://env", {}, &Args::rabbitmq_url, "amqp://env"},
      {"RABBITMQ_URL",
       "amqp://env",
       {"--rabbitmq-url", "amqp://cli"},
       &Args::rabbitmq_url,
       "amqp://cli"},
      {"RABBITMQ_URL", "", {}, &Args::rabbitmq_url, ""},
      {"WEBSOCKET_URL", "ws://env/x", {}, &Args::websocket_url, "ws://env/x"},
      {"WEBSOCKET_URL", "ws://env/x", {"--websocket-url", ""}, &Args::websocket_url, ""},
      {"API_KEY", "k-env", {}, &Args::api_key, "k-env"},
      {"API_KEY", "k-env", {"--api-key", ""}, &Args::api_key, ""},
      {"API_KEY", "k-env", {"--api-key=a&b=c d"}, &Args::api_key, "a&b=c d"},
  };
  for (const auto& c : cases) {
    setenv(c.variable, c.env_value, 1);
    auto args = parse(c.words);
    ASSERT_TRUE(args) << err.str();
    EXPECT_EQ((*args).*c.field, c.expected) << c.variable << " " << c.words.size();
    unsetenv(c.variable);
  }

  setenv("QUORBINET_CONFIG", "env.toml", 1);
  EXPECT_EQ(parse({})->config, "env.toml");
  EXPECT_EQ(parse({"--config", "cli.toml"})->config, "cli.toml");
  EXPECT_EQ(parse({"-c", "short.toml"})->config, "short.toml");
}

// An empty value counts as given, however it comes: a set but empty variable, "--name ''" or
// "--name=".
TEST_F(ArgsTest, EmptyValuesAreGiven) {
  struct Case {
    const char* variable;  // set to "" when not null
    std::vector<const char*> words;
    std::optional<std::string> Args::*field;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"RABBITMQ_URL", {}, &Args::rabbitmq_url, ""},
      {"WEBSOCKET_URL", {}, &Args::websocket_url, ""},
      {"API_KEY", {}, &Args::api_key, ""},
      {nullptr, {"--rabbitmq-url="}, &Args::rabbitmq_url, ""},
      {nullptr, {"--websocket-url="}, &Args::websocket_url, ""},
      {nullptr, {"--api-key="}, &Args::api_key, ""},
      {nullptr, {"--tier="}, &Args::tier, ""},
      {"WEBSOCKET_URL", {"--websocket-url", "ws://cli/x"}, &Args::websocket_url, "ws://cli/x"},
      {nullptr, {"--api-key=", "--tier", "b"}, &Args::tier, "b"},
      {nullptr, {"--api-key=", "--websocket-url", "ws://cli/x"}, &Args::api_key, ""},
      {nullptr, {"--tier", "--api-key="}, &Args::tier, "--api-key="},
      {nullptr, {"--tier", "--api-key="}, &Args::api_key, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.variable != nullptr) setenv(c.variable, "", 1);
    auto args = parse(c.words);
    ASSERT_TRUE(args) << err.str();
    EXPECT_EQ((*args).*c.field, c.expected)
        << (c.variable ? c.variable : "") << " " << (c.words.empty() ? "" : c.words[0]);
    if (c.variable != nullptr) unsetenv(c.variable);
  }

  setenv("API_KEY", "k-env", 1);
  EXPECT_EQ(parse({"--api-key="})->api_key, "") << "the command line still wins";
  unsetenv("API_KEY");

  EXPECT_EQ(parse({"--config="})->config, "");
  EXPECT_EQ(parse({"-c", "--config="})->config, "--config=");
  setenv("QUORBINET_CONFIG", "", 1);
  EXPECT_EQ(parse({})->config, "");
  EXPECT_EQ(parse({"--config", "cli.toml"})->config, "cli.toml");

  auto lines = parse({"--lines="});
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), 2);
  EXPECT_NE(err.str().find("got ''"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find('\0'), std::string::npos);
}

TEST_F(ArgsTest, UsageNamesTheProgramAsStarted) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/local/bin/foo", "Usage: foo [OPTIONS]"},
      {"./orlenta-dev", "Usage: orlenta-dev [OPTIONS]"},
      {"", "Usage: orlenta [OPTIONS]"},
  };
  for (const auto& [first, usage] : cases) {
    const std::vector<const char*> words = {first, "--help"};
    out.str("");
    ASSERT_EQ(Args::parse(words, out, err).error(), 0);
    EXPECT_NE(out.str().find(usage), std::string::npos) << out.str();
  }
}

TEST_F(ArgsTest, TierLinesAndStandard) {
  auto args = parse({"-t", "b", "-n", "0", "--standard"});
  ASSERT_TRUE(args) << err.str();
  EXPECT_EQ(args->tier, "b");
  EXPECT_EQ(args->lines, 0u);
  EXPECT_TRUE(args->standard);
  EXPECT_EQ(parse({"--tier", "anything"})->tier, "anything");
  EXPECT_EQ(parse({"--lines", "10000"})->lines, 10000u);
}

TEST_F(ArgsTest, UsageErrorsGiveStatusTwo) {
  const std::vector<std::vector<const char*>> cases = {
      {"--lines", "-3"},
      {"--lines", "abc"},
      {"--lines", "0x10"},
      {"--lines", "+5"},
      {"--lines", " 5"},
      {"--lines", ""},
      {"--lines", "10001"},
      {"--lines", "18446744073709551616"},
      {"--bogus"},
      {"--config"},
      {"--standard", "--standard"},
      {"-n", "1", "-n", "2"},
      {"--standard=yes"},
      {"extra"},
  };
  for (const auto& words : cases) {
    auto args = parse(words);
    ASSERT_FALSE(args) << words[0];
    EXPECT_EQ(args.error(), 2) << words[0] << " " << (words.size() > 1 ? words[1] : "");
    EXPECT_FALSE(err.str().empty());
    EXPECT_TRUE(out.str().empty());
  }
}

TEST_F(ArgsTest, HelpAndVersionGoToStandardOutput) {
  setenv("API_KEY", "secret-key-value", 1);
  setenv("RABBITMQ_URL", "amqp://user:secret-password@host/", 1);

  auto short_help = parse({"-h"});
  ASSERT_FALSE(short_help);
  EXPECT_EQ(short_help.error(), 0);
  const std::string short_text = out.str();
  EXPECT_NE(short_text.find("Orlenta - Real-time terminal display of trading alerts"),
            std::string::npos);
  EXPECT_EQ(short_text.find("Displays HOD breaks"), std::string::npos);

  auto long_help = parse({"--help"});
  ASSERT_FALSE(long_help);
  EXPECT_EQ(long_help.error(), 0);
  const std::string long_text = out.str();
  EXPECT_NE(long_text.find("Orlenta - Real-time terminal display of trading alerts\n\nDisplays "
                           "HOD breaks, LOD breaks, volume acceleration, and reversal alerts in a "
                           "scrolling terminal view. Connects to RabbitMQ to consume enriched "
                           "alerts."),
            std::string::npos);
  for (const char* name :
       {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY", "CONFIG", "TIER", "LINES",
        "--standard", "-V,--version", "ws://api.example.com:8080/api/ws/alerts"}) {
    EXPECT_NE(long_text.find(name), std::string::npos) << name;
  }
  for (const auto& text : {short_text, long_text}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << "help never shows the values";
  }

  auto version = parse({"-V"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error(), 0);
  EXPECT_NE(out.str().find("0.1.0"), std::string::npos);
  EXPECT_EQ(parse({"--version"}).error(), 0);
}

}  // namespace
}  // namespace orlenta::tui
