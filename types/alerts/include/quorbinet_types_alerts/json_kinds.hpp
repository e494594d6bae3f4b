// How the alert enumerations are read from JSON (with the core kinds and date-times).
#pragma once

#include "platform_json/json.hpp"
#include "quorbinet_types_alerts/alert_type.hpp"
#include "quorbinet_types_alerts/trade_recommendation.hpp"
#include "quorbinet_types_core/json_kinds.hpp"

namespace quorbinet::types {

// Enumerations by name, or as {"name": null}. A field that also takes {} in place of the null
// (buffered values only) names `KIND.accepting_empty_object()` as its kind.
inline constexpr auto ALERT_TYPE_KIND = platform::json::enumeration<AlertType>(
    name(AlertType::HodBreak), name(AlertType::LodBreak), name(AlertType::VolumeAcceleration),
    name(AlertType::TopReversal), name(AlertType::BottomReversal), name(AlertType::Squeeze));
inline constexpr auto TRADE_RECOMMENDATION_KIND = platform::json::enumeration<TradeRecommendation>(
    name(TradeRecommendation::Take), name(TradeRecommendation::Caution),
    name(TradeRecommendation::Pass));

constexpr auto json_kind(platform::json::Tag<AlertType>) {
  return ALERT_TYPE_KIND;
}
constexpr auto json_kind(platform::json::Tag<TradeRecommendation>) {
  return TRADE_RECOMMENDATION_KIND;
}

}  // namespace quorbinet::types
