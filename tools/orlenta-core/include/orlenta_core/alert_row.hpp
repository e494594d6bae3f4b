// One row of the alert table: every figure and text the table can show for one alert.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_time/instant.hpp"
#include "quorbinet_types_alerts/alert_type.hpp"
#include "quorbinet_types_alerts/trade_recommendation.hpp"
#include "quorbinet_types_core/quality_tier.hpp"

namespace quorbinet::types {
struct EnrichedAlert;
struct EvaluatedAlert;
}  // namespace quorbinet::types

namespace orlenta::core {

// Built from a graded alert or received whole from the API server. The kind and tier
// fields are separate values: nothing checks that they agree.
struct AlertRow {
  platform::time::LocalTime timestamp;
  std::optional<platform::time::LocalTime> bar_timestamp;
  std::string symbol;
  quorbinet::types::AlertType alert_type = quorbinet::types::AlertType::HodBreak;
  char32_t alert_type_code = U'H';
  std::string alert_type_display;
  double price = 0.0;
  double move_amount = 0.0;
  double move_percent = 0.0;
  std::int64_t volume = 0;
  std::string volume_display;
  double volume_ratio = 0.0;
  quorbinet::types::QualityTier tier = quorbinet::types::QualityTier::C;
  std::string tier_display;
  std::string details;
  std::optional<std::string> country;
  std::optional<std::string> float_display;
  std::optional<std::int64_t> float_shares;
  std::optional<double> short_percent;
  std::optional<platform::time::UtcTime> reverse_split_date;
  std::optional<std::string> market_cap_display;
  std::optional<std::string> company_name;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> data_source;
  quorbinet::types::TradeRecommendation recommendation =
      quorbinet::types::TradeRecommendation::Caution;
  double confidence_score = 0.0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::vector<std::string> reversal_signals;
  std::vector<std::string> breaking_news_keywords;
  bool has_breaking_news = false;
  std::optional<float> news_sentiment;
  std::optional<std::string> latest_news_ts;  // RFC 3339 text, never parsed
  std::optional<std::string> news_headline;
  std::optional<std::string> subscription_type;
  std::optional<std::uint32_t> break_count;
  std::optional<double> acceleration_ratio;
  std::optional<double> break_velocity;
  std::optional<double> move_from_close;

  // The row of an alert with its market context; the evaluation fields stay neutral
  // (CAUTION, 0.0, no reasoning). Never fails.
  static AlertRow from_enriched(const quorbinet::types::EnrichedAlert& alert);
  // The row of a graded alert, carrying its recommendation, scores and reasoning.
  static AlertRow from_evaluated(const quorbinet::types::EvaluatedAlert& alert);

  friend bool operator==(const AlertRow&, const AlertRow&) = default;
};

}  // namespace orlenta::core
