#include "sample_alerts.hpp"

#include <gtest/gtest.h>

#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::testing {
namespace {

// The bodies the demo and the end-to-end tests publish must be ones the program reads.
TEST(SampleAlerts, EveryKindAndTierReadsAsAnEvaluatedAlert) {
  std::mt19937_64 rng(42);
  const auto now = std::chrono::system_clock::now();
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
          EXPECT_EQ(static_cast<int>(alert->enriched.quality_tier), tier - 'A');
          EXPECT_EQ(static_cast<int>(alert->enriched.alert.alert_type), kind);
          EXPECT_EQ(static_cast<int>(alert->enriched.alert.details.value.index()), kind);
        }
      }
    }
  }
}

TEST(SampleAlerts, RandomBodiesRead) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 500; ++i) {
    const std::string body = random_sample_body(rng, std::chrono::system_clock::now());
    ASSERT_TRUE(quorbinet::types::EvaluatedAlert::from_json_bytes(body)) << body;
  }
}

}  // namespace
}  // namespace orlenta::testing
