/*
 * Checks that the sample generator's bodies parse as an EvaluatedAlert and carry what was asked
 * for. The first test sweeps every kind, tier and optional-key setting 20 times from one fixed
 * seed. For each body it checks that kind and tier map onto the parsed enums, that optional keys
 * appear or not, that breaking news brings its headline and keywords, and that the size is in
 * bounds. The second test checks that random bodies mix full and bare ones. The third checks that
 * symbols needing JSON escapes survive the round trip.
 */
#include "sample_alerts.hpp"

#include <gtest/gtest.h>

#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::testing {
namespace {

// Sizes the benchmarks rely on: a full body is 1-3 KB; the required keys alone are smaller.
constexpr std::size_t FULL_MIN = 1024;
// The bare range overlaps the full one, so body size alone does not tell the two apart; the tests
// pick the bounds from the option used.
constexpr std::size_t FULL_MAX = 3072;
constexpr std::size_t BARE_MIN = 500;
constexpr std::size_t BARE_MAX = 1400;

// The bodies the demo, the end-to-end tests and the benchmarks publish must be ones the program
// reads, of the size a real feed carries.
TEST(SampleAlerts, EveryKindAndTierReadsAsAnEvaluatedAlert) {
  // A fixed seed makes failures repeatable; the one generator is shared by every iteration, so
  // each round still gets a different body.
  std::mt19937_64 rng(42);
  const auto now = std::chrono::system_clock::now();
  bool news_seen = false;
  // 6 kinds × 3 tiers × 2 settings × 20 rounds gives 720 bodies.
  for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
    for (const char tier : {'A', 'B', 'C'}) {
      for (const bool optional_fields : {true, false}) {
        for (int round = 0; round < 20; ++round) {
          SampleOptions options;
          options.kind = static_cast<SampleKind>(kind);
          options.tier = tier;
          options.with_optional_fields = optional_fields;
          const std::string body = sample_body(rng, now, options);
          auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(body);
          ASSERT_TRUE(alert) << alert.error().to_string() << "\n" << body;
          // The tier letter maps to the enum's position: 'A' gives 0 and 'C' - 'A' gives 2, so
          // this needs the parsed enum in A, B, C order.
          EXPECT_EQ(static_cast<int>(alert->enriched.quality_tier), tier - 'A');
          EXPECT_EQ(static_cast<int>(alert->enriched.alert.alert_type), kind);
          // The details variant's alternative index must also equal the kind, so the variant's
          // order follows SampleKind's order.
          EXPECT_EQ(static_cast<int>(alert->enriched.alert.details.value.index()), kind);
          EXPECT_FALSE(alert->reasoning.empty());

          const auto& enriched = alert->enriched;
          EXPECT_EQ(enriched.company_name.has_value(), optional_fields);
          EXPECT_EQ(enriched.country.has_value(), optional_fields);
          // With optional keys, a float may be present or not, so it is checked only when the keys
          // are off.
          if (!optional_fields) {
            EXPECT_FALSE(enriched.float_shares.has_value());
          }
          EXPECT_EQ(enriched.alert.data_source.has_value(), optional_fields);
          EXPECT_EQ(enriched.has_breaking_news.has_value(), optional_fields);
          // An absent or false flag skips this check; a true flag must come with a headline and at
          // least two keywords.
          if (enriched.has_breaking_news.value_or(false)) {
            news_seen = true;
            EXPECT_TRUE(enriched.news_headline.has_value());
            ASSERT_TRUE(enriched.breaking_news_keywords.has_value());
            EXPECT_GE(enriched.breaking_news_keywords->size(), 2u);
          }

          if (optional_fields) {
            EXPECT_GE(body.size(), FULL_MIN) << body;
            EXPECT_LE(body.size(), FULL_MAX) << body;
          } else {
            EXPECT_GE(body.size(), BARE_MIN) << body;
            EXPECT_LE(body.size(), BARE_MAX) << body;
          }
        }
      }
    }
  }
  // At least one of the 720 bodies must carry news, so the checks above are actually run.
  EXPECT_TRUE(news_seen) << "some bodies carry breaking news";
}

TEST(SampleAlerts, RandomBodiesReadAndMostCarryTheOptionalKeys) {
  std::mt19937_64 rng(1);
  int full = 0;
  constexpr int COUNT = 500;
  for (int i = 0; i < COUNT; ++i) {
    const std::string body = random_sample_body(rng, std::chrono::system_clock::now());
    auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(body);
    ASSERT_TRUE(alert) << alert.error().to_string() << "\n" << body;
    EXPECT_GE(body.size(), BARE_MIN);
    EXPECT_LE(body.size(), FULL_MAX);
    // The first test ties company_name to the optional keys, so its presence counts the full
    // bodies.
    if (alert->enriched.company_name) ++full;
  }
  // More than 250 of the 500 bodies must be full, but not all of them, so both shapes occur.
  EXPECT_GT(full, COUNT / 2);
  EXPECT_LT(full, COUNT);
}

// The generator quotes what it is given, so a symbol needing escapes still gives a valid body.
TEST(SampleAlerts, GivenSymbolIsCarriedExactly) {
  std::mt19937_64 rng(3);
  // The second symbol holds a quote and a backslash, and the third a tab; each must be escaped in
  // JSON.
  for (const std::string symbol : {"E2EA", "Q\"T\\X", "A\tB"}) {
    SampleOptions options;
    options.symbol = symbol;
    auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(
        sample_body(rng, std::chrono::system_clock::now(), options));
    ASSERT_TRUE(alert) << alert.error().to_string();
    EXPECT_EQ(alert->enriched.alert.symbol, symbol);
  }
}

}  // namespace
}  // namespace orlenta::testing
