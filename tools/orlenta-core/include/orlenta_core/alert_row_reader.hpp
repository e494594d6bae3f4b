// The JSON form of a display row, as the API server sends it inside an "Alert" message.
#pragma once

#include "orlenta_core/alert_row.hpp"
#include "platform_json/json.hpp"
#include "quorbinet_types_alerts/json_kinds.hpp"
#include "quorbinet_types_core/json_kinds.hpp"

namespace orlenta::core {

namespace row_detail {
namespace qt = quorbinet::types;
// Enumerations of a row also take {} in place of the null of their one-key object form.
inline constexpr auto ALERT_TYPE = qt::ALERT_TYPE_KIND.accepting_empty_object();
inline constexpr auto TIER = qt::QUALITY_TIER_KIND.accepting_empty_object();
inline constexpr auto RECOMMENDATION = qt::TRADE_RECOMMENDATION_KIND.accepting_empty_object();
}  // namespace row_detail

// An object only; keys that are not row fields are ignored unexamined. The three lists and
// the flag default to empty and false when absent, but null is refused for them. A row is
// read as the content of an "Alert" message (AlertRowWrapper), from its collected pairs.
constexpr auto json_record(platform::json::Tag<AlertRow>) {
  namespace json = platform::json;
  namespace d = row_detail;
  namespace qt = quorbinet::types;
  using R = AlertRow;
  return json::record<R>(
      "struct AlertRow", json::Forms::object,
      json::required("timestamp", &R::timestamp, qt::LOCAL_DATE_TIME),
      json::optional("bar_timestamp", &R::bar_timestamp, qt::LOCAL_DATE_TIME),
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
      json::optional("reverse_split_date", &R::reverse_split_date, qt::UTC_DATE_TIME),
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
