// The breaking-news context of one symbol, as the news service sums it up, and its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_json/json.hpp"
#include "platform_time/instant.hpp"
#include "quorbinet_types_core/json_kinds.hpp"

namespace quorbinet::types {

// One article that matched the symbol's keywords.
struct NewsContextArticle {
  std::string provider;
  std::string article_id;
  std::string headline;
  platform::time::UtcTime article_time;
  std::vector<std::string> matched_keywords;

  friend bool operator==(const NewsContextArticle&, const NewsContextArticle&) = default;
};

struct NewsContext {
  std::string symbol;
  platform::time::UtcTime timestamp;
  bool has_breaking_news = false;
  std::vector<NewsContextArticle> articles;
  std::uint32_t lookback_minutes = 0;
  std::vector<std::string> keywords;
  std::optional<float> news_sentiment;

  // Reads a whole document holding one context; errors carry their position.
  static platform::json::Result<NewsContext> from_json(std::string_view text);
  // Reads a context from an already parsed value; errors carry no position.
  static platform::json::Result<NewsContext> from_value(const platform::json::Value& value);

  friend bool operator==(const NewsContext&, const NewsContext&) = default;
};

// Both records read as an object or as an array of all their fields in order; in the array
// the sentiment must be given, as null when there is none.
constexpr auto json_record(platform::json::Tag<NewsContextArticle>) {
  namespace json = platform::json;
  using A = NewsContextArticle;
  return json::record<A>("struct NewsContextArticle", json::Forms::object_or_array,
                         json::required("provider", &A::provider),
                         json::required("article_id", &A::article_id),
                         json::required("headline", &A::headline),
                         json::required("article_time", &A::article_time, UTC_DATE_TIME),
                         json::required("matched_keywords", &A::matched_keywords));
}

constexpr auto json_record(platform::json::Tag<NewsContext>) {
  namespace json = platform::json;
  using C = NewsContext;
  return json::record<C>("struct NewsContext", json::Forms::object_or_array,
                         json::required("symbol", &C::symbol),
                         json::required("timestamp", &C::timestamp, UTC_DATE_TIME),
                         json::required("has_breaking_news", &C::has_breaking_news),
                         json::required("articles", &C::articles),
                         json::required("lookback_minutes", &C::lookback_minutes),
                         json::required("keywords", &C::keywords),
                         json::optional("news_sentiment", &C::news_sentiment));
}

}  // namespace quorbinet::types
