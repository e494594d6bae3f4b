#include "corpus.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orlenta_core/alert_row.hpp"
#include "platform_text/utf8.hpp"
#include "platform_time/format.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"
#include "sample_alerts.hpp"

namespace orlenta::bench {
namespace {

constexpr std::uint64_t SEED = 20251215;
constexpr int RANDOM_BODIES = 64;

std::vector<std::string> read_fixtures() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ORLENTA_ALERT_FIXTURES))
    if (entry.path().extension() == ".json") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> bodies;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    bodies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bodies;
}

std::vector<std::string> make_bodies() {
  using namespace std::chrono;
  const system_clock::time_point now = sys_days{2025y / March / 4} + 14h + 31min + 5s;
  std::mt19937_64 rng(SEED);
  std::vector<std::string> bodies = read_fixtures();
  for (int kind = 0; kind < testing::SAMPLE_KIND_COUNT; ++kind)
    for (char tier : {'A', 'B', 'C'})
      for (bool optional_fields : {true, false})
        bodies.push_back(testing::sample_body(
            rng, now, {static_cast<testing::SampleKind>(kind), tier, optional_fields, {}}));
  for (int i = 0; i < RANDOM_BODIES; ++i)
    bodies.push_back(testing::random_sample_body(rng, now));
  return bodies;
}

std::string local_text(const platform::time::LocalTime& time) {
  return platform::time::format_rfc3339_utc(time.instant);
}

template <class T>
void put(nlohmann::json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// The row as the API server writes it: every field by its name, absent ones left out.
std::string alert_frame(const core::AlertRow& row) {
  namespace qt = quorbinet::types;
  nlohmann::json data = nlohmann::json::object();
  data["timestamp"] = local_text(row.timestamp);
  if (row.bar_timestamp) data["bar_timestamp"] = local_text(*row.bar_timestamp);
  data["symbol"] = row.symbol;
  data["alert_type"] = std::string(qt::name(row.alert_type));
  data["alert_type_code"] = std::string(platform::text::encode(row.alert_type_code).view());
  data["alert_type_display"] = row.alert_type_display;
  data["price"] = row.price;
  data["move_amount"] = row.move_amount;
  data["move_percent"] = row.move_percent;
  data["volume"] = row.volume;
  data["volume_display"] = row.volume_display;
  data["volume_ratio"] = row.volume_ratio;
  data["tier"] = std::string(qt::name(row.tier));
  data["tier_display"] = row.tier_display;
  data["details"] = row.details;
  put(data, "country", row.country);
  put(data, "float_display", row.float_display);
  put(data, "float_shares", row.float_shares);
  put(data, "short_percent", row.short_percent);
  if (row.reverse_split_date)
    data["reverse_split_date"] = platform::time::format_rfc3339_utc(*row.reverse_split_date);
  put(data, "market_cap_display", row.market_cap_display);
  put(data, "company_name", row.company_name);
  put(data, "sector", row.sector);
  put(data, "industry", row.industry);
  put(data, "data_source", row.data_source);
  data["recommendation"] = std::string(qt::name(row.recommendation));
  data["confidence_score"] = row.confidence_score;
  put(data, "historical_win_rate", row.historical_win_rate);
  put(data, "sample_size", row.sample_size);
  data["reasoning"] = row.reasoning;
  data["reversal_signals"] = row.reversal_signals;
  data["breaking_news_keywords"] = row.breaking_news_keywords;
  data["has_breaking_news"] = row.has_breaking_news;
  put(data, "news_sentiment", row.news_sentiment);
  put(data, "latest_news_ts", row.latest_news_ts);
  put(data, "news_headline", row.news_headline);
  put(data, "subscription_type", row.subscription_type);
  put(data, "break_count", row.break_count);
  put(data, "acceleration_ratio", row.acceleration_ratio);
  put(data, "break_velocity", row.break_velocity);
  put(data, "move_from_close", row.move_from_close);
  return nlohmann::json{{"type", "Alert"}, {"data", std::move(data)}}.dump();
}

std::vector<std::string> make_frames() {
  std::vector<std::string> frames;
  for (const auto& body : body_corpus()) {
    auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(std::string_view(body));
    if (!alert) throw std::runtime_error("corpus body does not read: " + alert.error().to_string());
    frames.push_back(alert_frame(core::AlertRow::from_evaluated(*alert)));
  }
  return frames;
}

}  // namespace

const std::vector<std::string>& body_corpus() {
  static const std::vector<std::string> bodies = make_bodies();
  return bodies;
}

const std::vector<std::string>& alert_frame_corpus() {
  static const std::vector<std::string> frames = make_frames();
  return frames;
}

}  // namespace orlenta::bench
