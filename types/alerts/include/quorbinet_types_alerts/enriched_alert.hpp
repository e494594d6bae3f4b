// An alert with the market context of its symbol and its quality tier, written flat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_json/json.hpp"
#include "platform_time/instant.hpp"
#include "quorbinet_types_alerts/alert.hpp"
#include "quorbinet_types_core/json_kinds.hpp"
#include "quorbinet_types_core/quality_tier.hpp"

namespace quorbinet::types {

// Read and written as one flat JSON object: the keys of alert stand beside the context keys below.
// Every context field is an optional, so an absent key and a JSON null both leave it empty, while
// quality_tier must be present.
struct EnrichedAlert {
  Alert alert;
  // The C default only fills a record built in code; a body without the key fails with missing
  // field `quality_tier`, and a key given twice is a duplicate fault.
  QualityTier quality_tier = QualityTier::C;
  std::optional<std::string> company_name;
  std::optional<std::string> industry;
  std::optional<std::string> sector;
  // The i64 fields refuse a fraction even when it is whole, so 1.0 fails, and 9223372036854775808,
  // one past the i64 maximum, is an invalid value.
  std::optional<std::int64_t> avg_volume;
  std::optional<double> gap_percent;
  std::optional<double> previous_close;
  std::optional<double> session_open;
  std::optional<double> short_percent;
  std::optional<double> market_cap;
  std::optional<std::string> country;
  std::optional<std::int64_t> float_shares;
  std::optional<double> true_hod;
  std::optional<std::string> watchlist_source;
  // Read with the UTC_DATE_TIME kind: an RFC 3339 date-time whose offset is folded into UTC, so a
  // date alone such as 2025-01-02 fails with premature end of input.
  std::optional<platform::time::UtcTime> reverse_split_date;
  // Keeps three states: absent or null, false and true.
  std::optional<bool> is_etf;
  std::optional<double> shortable_indicator;
  std::optional<std::int64_t> shortable_shares;
  std::optional<double> dollar_volume;
  std::optional<bool> has_breaking_news;
  std::optional<std::vector<std::string>> breaking_news_keywords;
  // Read as f32, so a string such as "0.5" is refused even though it holds a number.
  std::optional<float> news_sentiment;
  std::optional<platform::time::UtcTime> latest_news_ts;
  std::optional<std::string> news_headline;
  std::optional<bool> is_contract_news;
  std::optional<std::string> subscription_type;

  friend bool operator==(const EnrichedAlert&, const EnrichedAlert&) = default;
};

constexpr auto json_record(platform::json::Tag<EnrichedAlert>) {
  namespace json = platform::json;
  using E = EnrichedAlert;
  // The first argument is the name used in type errors; &E::alert has no key, marking the member
  // whose own keys are merged into this object.
  return json::flattened<E>(
      "struct EnrichedAlert", &E::alert, json::required("quality_tier", &E::quality_tier),
      json::optional("company_name", &E::company_name), json::optional("industry", &E::industry),
      json::optional("sector", &E::sector), json::optional("avg_volume", &E::avg_volume),
      json::optional("gap_percent", &E::gap_percent),
      json::optional("previous_close", &E::previous_close),
      json::optional("session_open", &E::session_open),
      json::optional("short_percent", &E::short_percent),
      json::optional("market_cap", &E::market_cap), json::optional("country", &E::country),
      json::optional("float_shares", &E::float_shares), json::optional("true_hod", &E::true_hod),
      json::optional("watchlist_source", &E::watchlist_source),
      json::optional("reverse_split_date", &E::reverse_split_date, UTC_DATE_TIME),
      json::optional("is_etf", &E::is_etf),
      json::optional("shortable_indicator", &E::shortable_indicator),
      json::optional("shortable_shares", &E::shortable_shares),
      json::optional("dollar_volume", &E::dollar_volume),
      json::optional("has_breaking_news", &E::has_breaking_news),
      json::optional("breaking_news_keywords", &E::breaking_news_keywords),
      json::optional("news_sentiment", &E::news_sentiment),
      json::optional("latest_news_ts", &E::latest_news_ts, UTC_DATE_TIME),
      json::optional("news_headline", &E::news_headline),
      json::optional("is_contract_news", &E::is_contract_news),
      json::optional("subscription_type", &E::subscription_type));
}

}  // namespace quorbinet::types
