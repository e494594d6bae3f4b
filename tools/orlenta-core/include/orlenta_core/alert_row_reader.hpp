// The JSON form of a display row, as the API server sends it inside an "Alert" message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orlenta_core/alert_row.hpp"
#include "platform_json/json.hpp"
#include "platform_time/instant.hpp"
#include "platform_time/rfc3339.hpp"

namespace orlenta::core {

namespace row_detail {

// RFC 3339 text held in the local zone.
std::expected<platform::time::LocalTime, std::string> parse_local_time(std::string_view text);

inline constexpr std::string_view DATE_TIME = "an RFC 3339 formatted date and time string";
inline constexpr auto LOCAL_TIME =
    platform::json::converted<platform::time::LocalTime, std::string>(DATE_TIME, &parse_local_time);
inline constexpr auto UTC_TIME = platform::json::converted<platform::time::UtcTime, std::string>(
    DATE_TIME, &platform::time::parse_rfc3339);

namespace qt = quorbinet::types;
inline constexpr auto ALERT_TYPE =
    platform::json::enumeration<qt::AlertType>(
        name(qt::AlertType::HodBreak), name(qt::AlertType::LodBreak),
        name(qt::AlertType::VolumeAcceleration), name(qt::AlertType::TopReversal),
        name(qt::AlertType::BottomReversal), name(qt::AlertType::Squeeze))
        .accepting_empty_object();
inline constexpr auto TIER =
    platform::json::enumeration<qt::QualityTier>(name(qt::QualityTier::A), name(qt::QualityTier::B),
                                                 name(qt::QualityTier::C))
        .accepting_empty_object();
inline constexpr auto RECOMMENDATION =
    platform::json::enumeration<qt::TradeRecommendation>(name(qt::TradeRecommendation::Take),
                                                         name(qt::TradeRecommendation::Caution),
                                                         name(qt::TradeRecommendation::Pass))
        .accepting_empty_object();

}  // namespace row_detail

// An object only; keys that are not row fields are ignored unexamined. The three lists and
// the flag default to empty and false when absent, but null is refused for them.
constexpr auto json_record(platform::json::Tag<AlertRow>) {
  namespace json = platform::json;
  namespace d = row_detail;
  using R = AlertRow;
  return json::record<R>(
      "struct AlertRow", json::Forms::object,
      json::required("timestamp", &R::timestamp, d::LOCAL_TIME),
      json::optional("bar_timestamp", &R::bar_timestamp, d::LOCAL_TIME),
      json::required("symbol", &R::symbol),
      json::required("alert_type", &R::alert_type, d::ALERT_TYPE),
      json::required("alert_type_code", &R::alert_type_code),
      json::required("alert_type_display", &R::alert_type_display),
      json::required("price", &R::price), json::required("move_amount", &R::move_amount),
      json::required("move_percent", &R::move_percent), json::required("volume", &R::volume),
      json::required("volume_display", &R::volume_display),
      json::required("volume_ratio", &R::volume_ratio), json::required("tier", &R::tier, d::TIER),
      json::required("tier_display", &R::tier_display), json::required("details", &R::details),
      json::optional("country", &R::country), json::optional("float_display", &R::float_display),
      json::optional("float_shares", &R::float_shares),
      json::optional("short_percent", &R::short_percent),
      json::optional("reverse_split_date", &R::reverse_split_date, d::UTC_TIME),
      json::optional("market_cap_display", &R::market_cap_display),
      json::optional("company_name", &R::company_name), json::optional("sector", &R::sector),
      json::optional("industry", &R::industry), json::optional("data_source", &R::data_source),
      json::required("recommendation", &R::recommendation, d::RECOMMENDATION),
      json::required("confidence_score", &R::confidence_score),
      json::optional("historical_win_rate", &R::historical_win_rate),
      json::optional("sample_size", &R::sample_size), json::required("reasoning", &R::reasoning),
      json::defaulted("reversal_signals", &R::reversal_signals),
      json::defaulted("breaking_news_keywords", &R::breaking_news_keywords),
      json::defaulted("has_breaking_news", &R::has_breaking_news),
      json::optional("news_sentiment", &R::news_sentiment),
      json::optional("latest_news_ts", &R::latest_news_ts),
      json::optional("news_headline", &R::news_headline),
      json::optional("subscription_type", &R::subscription_type),
      json::optional("break_count", &R::break_count),
      json::optional("acceleration_ratio", &R::acceleration_ratio),
      json::optional("break_velocity", &R::break_velocity),
      json::optional("move_from_close", &R::move_from_close));
}

}  // namespace orlenta::core
