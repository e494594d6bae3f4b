// A graded alert as the broker carries it, and the reader of a broker message body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform_json/json.hpp"
#include "quorbinet_types_alerts/enriched_alert.hpp"
#include "quorbinet_types_alerts/json_kinds.hpp"
#include "quorbinet_types_alerts/trade_recommendation.hpp"

namespace quorbinet::types {

struct EvaluatedAlert {
  EnrichedAlert enriched;
  TradeRecommendation recommendation = TradeRecommendation::Pass;
  double confidence_score = 0;
  std::int32_t total_points = 0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::uint64_t evaluation_latency_us = 0;

  // One message body: a JSON object holding the keys of all three levels. A body that does
  // not read gives its first error ("{message} at line {l} column {c}") and no record.
  static std::expected<EvaluatedAlert, platform::json::Error> from_json_bytes(
      std::span<const std::byte> body);
  static std::expected<EvaluatedAlert, platform::json::Error> from_json_bytes(
      std::string_view body);

  friend bool operator==(const EvaluatedAlert&, const EvaluatedAlert&) = default;
};

constexpr auto json_record(platform::json::Tag<EvaluatedAlert>) {
  namespace json = platform::json;
  using E = EvaluatedAlert;
  return json::flattened<E>(
      "struct EvaluatedAlert", &E::enriched, json::required("recommendation", &E::recommendation),
      json::required("confidence_score", &E::confidence_score),
      json::defaulted("total_points", &E::total_points),
      json::optional("historical_win_rate", &E::historical_win_rate),
      json::optional("sample_size", &E::sample_size), json::required("reasoning", &E::reasoning),
      json::required("evaluation_latency_us", &E::evaluation_latency_us));
}

}  // namespace quorbinet::types
