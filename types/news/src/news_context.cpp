/*
 * Both readers hand the work to the generic record reader, which follows NewsContext's json_record
 * description of fields and forms.
 */
#include "quorbinet_types_news/news_context.hpp"

namespace quorbinet::types {

platform::json::Result<NewsContext> NewsContext::from_json(std::string_view text) {
  return platform::json::from_json<NewsContext>(text);
}

platform::json::Result<NewsContext> NewsContext::from_value(const platform::json::Value& value) {
  return platform::json::from_value<NewsContext>(value);
}

}  // namespace quorbinet::types
