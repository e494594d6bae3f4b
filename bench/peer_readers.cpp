/*
 * Decodes alert JSON into quorbinet types with two parsers, nlohmann and simdjson on-demand,
 * sharing one set of record readers. Each library gets its own overloads of read, is_null and
 * for_each_field, so the record code can be written once as templates over the value and object
 * types. Each record's field function dispatches on the key and records required keys in a Seen
 * bitmask; unknown keys are ignored. A record is accepted only when every read succeeds and every
 * required bit is set. The public entry points return nullopt on any parse or shape failure.
 */
#include "peer_readers.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform_time/rfc3339.hpp"
#include "quorbinet_types_core/json_kinds.hpp"

namespace orlenta::bench {
namespace {

namespace qt = quorbinet::types;
namespace od = simdjson::ondemand;
using Json = nlohmann::json;
using platform::time::LocalTime;
using platform::time::UtcTime;

// ---- Shared conversions ----------------------------------------------------------------------

template <class E, int N>
bool enum_from(std::string_view text, E& out) {
  // Tries the integers 0 to N-1 in turn as enum values, comparing each value's qt::name with the
  // text, so only those N values can ever come out.
  for (int i = 0; i < N; ++i) {
    if (qt::name(static_cast<E>(i)) == text) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

bool from_text(std::string_view text, qt::AlertType& out) {
  return enum_from<qt::AlertType, 6>(text, out);
}
bool from_text(std::string_view text, qt::TradeRecommendation& out) {
  return enum_from<qt::TradeRecommendation, 3>(text, out);
}
bool from_text(std::string_view text, qt::QualityTier& out) {
  return enum_from<qt::QualityTier, 3>(text, out);
}
bool from_text(std::string_view text, qt::TradingSession& out) {
  return enum_from<qt::TradingSession, 4>(text, out);
}
// Any string is accepted as it is.
bool from_text(std::string_view text, std::string& out) {
  out.assign(text);
  return true;
}
// On a parse failure, out is left unchanged.
bool from_text(std::string_view text, UtcTime& out) {
  auto time = platform::time::parse_rfc3339(text);
  if (!time) return false;
  out = *time;
  return true;
}
bool from_text(std::string_view text, LocalTime& out) {
  auto time = qt::parse_rfc3339_local(text);
  if (!time) return false;
  out = *time;
  return true;
}
// Exactly one code point.
bool from_text(std::string_view text, char32_t& out) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, anything
  // else four. "é", bytes C3 A9, gives length 2; C3 masked with 0x1F is 3, and (3 << 6) | 0x29 is
  // 0xE9.
  const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 4;
  if (text.size() != length) return false;
  char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i)
    code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  out = code;
  return true;
}

template <class T>
bool narrow(std::int64_t value, T& out) {
  // cmp_less and cmp_greater compare signed and unsigned values exactly; 300 into an int8_t fails
  // and leaves out unchanged.
  if (std::cmp_less(value, std::numeric_limits<T>::min()) ||
      std::cmp_greater(value, std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(value);
  return true;
}
template <class T>
bool narrow_unsigned(std::uint64_t value, T& out) {
  if (std::cmp_greater(value, std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(value);
  return true;
}

// ---- nlohmann values -------------------------------------------------------------------------

bool is_null(const Json& value) {
  return value.is_null();
}
bool read(const Json& value, double& out) {
  // Integers and floating-point numbers are both accepted and read as double.
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}
bool read(const Json& value, float& out) {
  if (!value.is_number()) return false;
  out = static_cast<float>(value.get<double>());
  return true;
}
bool read(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}
template <class T>
requires std::is_integral_v<T> && std::is_signed_v<T> &&
    (!std::is_same_v<T, char32_t>)bool read(const Json& value, T& out) {
  // nlohmann stores non-negative integers as unsigned, so those are narrowed from uint64;
  // floating-point numbers are rejected.
  if (value.is_number_unsigned()) return narrow_unsigned(value.get<std::uint64_t>(), out);
  if (!value.is_number_integer()) return false;
  return narrow(value.get<std::int64_t>(), out);
}
template <class T>
requires std::is_integral_v<T> && std::is_unsigned_v<T> &&
    (!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char32_t>)bool read(const Json& value, T& out) {
  // Negative integers and floating-point numbers fail, because only the unsigned number type is
  // accepted.
  if (!value.is_number_unsigned()) return false;
  return narrow_unsigned(value.get<std::uint64_t>(), out);
}
template <class T>
requires requires(std::string_view text, T& out) {
  from_text(text, out);
}
// Covers every type with a from_text overload: the enums, string, the two time types and char32_t,
// all read from a JSON string.
bool read(const Json& value, T& out) {
  if (!value.is_string()) return false;
  return from_text(value.get_ref<const std::string&>(), out);
}
bool read(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  // On a non-string item it returns false, leaving out holding only the items read before it.
  out.clear();
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

template <class F>
bool for_each_field(const Json& object, F&& on_field) {
  if (!object.is_object()) return false;
  // Stops at the first field whose handler returns false, which makes the whole record fail.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!on_field(std::string_view(it.key()), *it)) return false;
  return true;
}

// ---- simdjson values -------------------------------------------------------------------------

bool is_null(od::value& value) {
  bool null = false;
  // An error while asking whether the value is null counts as not null.
  return !value.is_null().get(null) && null;
}
bool read(od::value& value, double& out) {
  // simdjson's get returns a nonzero error code on failure, so the negation means success.
  return !value.get_double().get(out);
}
bool read(od::value& value, float& out) {
  double number = 0;
  if (value.get_double().get(number)) return false;
  out = static_cast<float>(number);
  return true;
}
bool read(od::value& value, bool& out) {
  return !value.get_bool().get(out);
}
template <class T>
requires std::is_integral_v<T> && std::is_signed_v<T> &&
    (!std::is_same_v<T, char32_t>)bool read(od::value& value, T& out) {
  std::int64_t number = 0;
  if (value.get_int64().get(number)) return false;
  return narrow(number, out);
}
template <class T>
requires std::is_integral_v<T> && std::is_unsigned_v<T> &&
    (!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char32_t>)bool read(od::value& value, T& out) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number)) return false;
  return narrow_unsigned(number, out);
}
template <class T>
requires requires(std::string_view text, T& out) {
  from_text(text, out);
}
bool read(od::value& value, T& out) {
  std::string_view text;
  // The view points into the parser's buffer, which stays valid only until the next parse;
  // from_text copies what it keeps.
  if (value.get_string().get(text)) return false;
  return from_text(text, out);
}
bool read(od::value& value, std::vector<std::string>& out) {
  od::array array;
  if (value.get_array().get(array)) return false;
  out.clear();
  for (auto item : array) {
    std::string_view text;
    if (item.get_string().get(text)) return false;
    out.emplace_back(text);
  }
  return true;
}

template <class F>
bool for_each_field(od::object& object, F&& on_field) {
  for (auto result : object) {
    od::field field;
    if (std::move(result).get(field)) return false;
    std::string_view key;
    // Keys are compared in their unescaped form.
    if (field.unescaped_key().get(key)) return false;
    if (!on_field(key, field.value())) return false;
  }
  return true;
}

// ---- Records, the same for both libraries ----------------------------------------------------

// Absent keys stay empty; null empties the field.
template <class V, class T>
bool read(V& value, std::optional<T>& out) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  // The inner value is built separately, so a failed read leaves the previous optional untouched.
  T inner{};
  if (!read(value, inner)) return false;
  out = std::move(inner);
  return true;
}

// The required keys seen so far, one bit each.
struct Seen {
  std::uint64_t bits = 0;
  // mark always returns true so that it can come first in an && chain, leaving the read to decide
  // the result.
  bool mark(int bit) {
    bits |= std::uint64_t{1} << bit;
    return true;
  }
  // Requires exactly the low count bits; count 3 needs bits == 0b111, which is 7. A repeated key
  // sets the same bit again and does not count twice.
  bool all(int count) const { return bits == (std::uint64_t{1} << count) - 1; }
};

template <class V>
bool hod_break_field(std::string_view key, V& v, qt::AlertDetails::HodBreak& d, Seen& seen) {
  if (key == "previous_hod") return seen.mark(0) && read(v, d.previous_hod);
  if (key == "percent_above_hod") return seen.mark(1) && read(v, d.percent_above_hod);
  if (key == "break_count") return seen.mark(2) && read(v, d.break_count);
  if (key == "bar_timestamp") return read(v, d.bar_timestamp);
  if (key == "first_break_ts") return read(v, d.first_break_ts);
  if (key == "acceleration_ratio") return read(v, d.acceleration_ratio);
  return true;
}
// Each REQUIRED constant is the number of marked keys in the matching field function, bits 0 to
// count-1.
constexpr int HOD_BREAK_REQUIRED = 3;

template <class V>
bool lod_break_field(std::string_view key, V& v, qt::AlertDetails::LodBreak& d, Seen& seen) {
  if (key == "previous_lod") return seen.mark(0) && read(v, d.previous_lod);
  if (key == "percent_below_lod") return seen.mark(1) && read(v, d.percent_below_lod);
  if (key == "break_count") return seen.mark(2) && read(v, d.break_count);
  if (key == "bar_timestamp") return read(v, d.bar_timestamp);
  if (key == "first_break_ts") return read(v, d.first_break_ts);
  return true;
}
constexpr int LOD_BREAK_REQUIRED = 3;

template <class V>
bool volume_field(std::string_view key, V& v, qt::AlertDetails::VolumeAcceleration& d, Seen& seen) {
  if (key == "acceleration_ratio") return seen.mark(0) && read(v, d.acceleration_ratio);
  if (key == "early_volume_avg") return seen.mark(1) && read(v, d.early_volume_avg);
  if (key == "recent_volume_avg") return seen.mark(2) && read(v, d.recent_volume_avg);
  if (key == "recent_volume_total") return seen.mark(3) && read(v, d.recent_volume_total);
  if (key == "window_seconds") return seen.mark(4) && read(v, d.window_seconds);
  if (key == "price_change_pct") return read(v, d.price_change_pct);
  if (key == "bar_timestamp") return read(v, d.bar_timestamp);
  return true;
}
constexpr int VOLUME_REQUIRED = 5;

template <class V>
bool top_reversal_field(std::string_view key, V& v, qt::AlertDetails::TopReversal& d, Seen& seen) {
  if (key == "tier") return seen.mark(0) && read(v, d.tier);
  if (key == "gain_from_recent_low_pct") return seen.mark(1) && read(v, d.gain_from_recent_low_pct);
  if (key == "hod") return seen.mark(2) && read(v, d.hod);
  if (key == "hod_breaks") return seen.mark(3) && read(v, d.hod_breaks);
  if (key == "signals") return seen.mark(4) && read(v, d.signals);
  // rsi is optional here, so the bit count skips it and message takes bit 5.
  if (key == "rsi") return read(v, d.rsi);
  if (key == "message") return seen.mark(5) && read(v, d.message);
  return true;
}

template <class V>
bool bottom_reversal_field(std::string_view key, V& v, qt::AlertDetails::BottomReversal& d,
                           Seen& seen) {
  if (key == "tier") return seen.mark(0) && read(v, d.tier);
  if (key == "decline_from_recent_high_pct")
    return seen.mark(1) && read(v, d.decline_from_recent_high_pct);
  if (key == "lod") return seen.mark(2) && read(v, d.lod);
  if (key == "lod_breaks") return seen.mark(3) && read(v, d.lod_breaks);
  if (key == "signals") return seen.mark(4) && read(v, d.signals);
  if (key == "rsi") return read(v, d.rsi);
  if (key == "message") return seen.mark(5) && read(v, d.message);
  return true;
}
constexpr int REVERSAL_REQUIRED = 6;

template <class V>
bool squeeze_field(std::string_view key, V& v, qt::AlertDetails::Squeeze& d, Seen& seen) {
  if (key == "apex_bars") return seen.mark(0) && read(v, d.apex_bars);
  if (key == "apex_price") return seen.mark(1) && read(v, d.apex_price);
  if (key == "high_slope") return seen.mark(2) && read(v, d.high_slope);
  if (key == "low_slope") return seen.mark(3) && read(v, d.low_slope);
  if (key == "spread_pct") return seen.mark(4) && read(v, d.spread_pct);
  if (key == "vwap") return seen.mark(5) && read(v, d.vwap);
  if (key == "apex_vs_vwap_pct") return seen.mark(6) && read(v, d.apex_vs_vwap_pct);
  if (key == "candles_analyzed") return seen.mark(7) && read(v, d.candles_analyzed);
  if (key == "shape") return seen.mark(8) && read(v, d.shape);
  if (key == "message") return seen.mark(9) && read(v, d.message);
  return true;
}
constexpr int SQUEEZE_REQUIRED = 10;

// The fields of the details object, once its "type" tag is known.
template <class Object>
bool read_details(std::string_view tag, Object& object, qt::AlertDetails& out) {
  qt::AlertType type{};
  if (!from_text(tag, type)) return false;
  Seen seen;
  // fill fills the variant alternative just chosen and then checks that all of its required keys
  // were present.
  auto fill = [&](auto& details, auto on_field, int required) {
    return for_each_field(object,
                          [&](std::string_view key, auto& value) {
                            // "type" was already read as the tag, so it is skipped rather than
                            // passed to the field function.
                            return key == "type" || on_field(key, value, details, seen);
                          }) &&
           seen.all(required);
  };
  switch (type) {
    case qt::AlertType::HodBreak:
      return fill(
          out.value.emplace<qt::AlertDetails::HodBreak>(),
          [](std::string_view k, auto& v, auto& d, Seen& s) { return hod_break_field(k, v, d, s); },
          HOD_BREAK_REQUIRED);
    case qt::AlertType::LodBreak:
      return fill(
          out.value.emplace<qt::AlertDetails::LodBreak>(),
          [](std::string_view k, auto& v, auto& d, Seen& s) { return lod_break_field(k, v, d, s); },
          LOD_BREAK_REQUIRED);
    case qt::AlertType::VolumeAcceleration:
      return fill(
          out.value.emplace<qt::AlertDetails::VolumeAcceleration>(),
          [](std::string_view k, auto& v, auto& d, Seen& s) { return volume_field(k, v, d, s); },
          VOLUME_REQUIRED);
    case qt::AlertType::TopReversal:
      return fill(
          out.value.emplace<qt::AlertDetails::TopReversal>(),
          [](std::string_view k, auto& v, auto& d, Seen& s) {
            return top_reversal_field(k, v, d, s);
          },
          REVERSAL_REQUIRED);
    case qt::AlertType::BottomReversal:
      return fill(
          out.value.emplace<qt::AlertDetails::BottomReversal>(),
          [](std::string_view k, auto& v, auto& d, Seen& s) {
            return bottom_reversal_field(k, v, d, s);
          },
          REVERSAL_REQUIRED);
    // Squeeze leaves the switch and is filled below; since from_text yields only the six listed
    // types, every tag reaches a fill.
    case qt::AlertType::Squeeze:
      break;
  }
  return fill(
      out.value.emplace<qt::AlertDetails::Squeeze>(),
      [](std::string_view k, auto& v, auto& d, Seen& s) { return squeeze_field(k, v, d, s); },
      SQUEEZE_REQUIRED);
}

bool read(const Json& value, qt::AlertDetails& out) {
  if (!value.is_object()) return false;
  auto tag = value.find("type");
  // A missing or non-string "type" rejects the whole details object.
  if (tag == value.end() || !tag->is_string()) return false;
  return read_details(tag->get_ref<const std::string&>(), value, out);
}

bool read(od::value& value, qt::AlertDetails& out) {
  od::object object;
  if (value.get_object().get(object)) return false;
  std::string_view tag_view;
  if (object.find_field_unordered("type").get_string().get(tag_view)) return false;
  // The key text lives in the parser's buffer, which the fields below write over.
  const std::string tag(tag_view);
  bool empty = false;
  // The search for "type" moved the object's iterator; reset rewinds it so that every field,
  // wherever "type" stood, is read from the start.
  if (object.reset().get(empty)) return false;
  return read_details(tag, object, out);
}

// One flat body: the keys of the evaluation, the enrichment and the alert together.
template <class V>
bool body_field(std::string_view key, V& v, qt::EvaluatedAlert& e, Seen& seen) {
  // The body is one flat object whose keys fill three nested structs; 13 of them, bits 0 to 12,
  // are required.
  auto& n = e.enriched;
  auto& a = n.alert;
  if (key == "symbol") return seen.mark(0) && read(v, a.symbol);
  if (key == "timestamp") return seen.mark(1) && read(v, a.timestamp);
  if (key == "alert_type") return seen.mark(2) && read(v, a.alert_type);
  if (key == "price") return seen.mark(3) && read(v, a.price);
  if (key == "volume") return seen.mark(4) && read(v, a.volume);
  if (key == "volume_ratio") return seen.mark(5) && read(v, a.volume_ratio);
  if (key == "session") return seen.mark(6) && read(v, a.session);
  if (key == "details") return seen.mark(7) && read(v, a.details);
  if (key == "data_source") return read(v, a.data_source);
  if (key == "quality_tier") return seen.mark(8) && read(v, n.quality_tier);
  if (key == "company_name") return read(v, n.company_name);
  if (key == "industry") return read(v, n.industry);
  if (key == "sector") return read(v, n.sector);
  if (key == "avg_volume") return read(v, n.avg_volume);
  if (key == "gap_percent") return read(v, n.gap_percent);
  if (key == "previous_close") return read(v, n.previous_close);
  if (key == "session_open") return read(v, n.session_open);
  if (key == "short_percent") return read(v, n.short_percent);
  if (key == "market_cap") return read(v, n.market_cap);
  if (key == "country") return read(v, n.country);
  if (key == "float_shares") return read(v, n.float_shares);
  if (key == "true_hod") return read(v, n.true_hod);
  if (key == "watchlist_source") return read(v, n.watchlist_source);
  if (key == "reverse_split_date") return read(v, n.reverse_split_date);
  if (key == "is_etf") return read(v, n.is_etf);
  if (key == "shortable_indicator") return read(v, n.shortable_indicator);
  if (key == "shortable_shares") return read(v, n.shortable_shares);
  if (key == "dollar_volume") return read(v, n.dollar_volume);
  if (key == "has_breaking_news") return read(v, n.has_breaking_news);
  if (key == "breaking_news_keywords") return read(v, n.breaking_news_keywords);
  if (key == "news_sentiment") return read(v, n.news_sentiment);
  if (key == "latest_news_ts") return read(v, n.latest_news_ts);
  if (key == "news_headline") return read(v, n.news_headline);
  if (key == "is_contract_news") return read(v, n.is_contract_news);
  if (key == "subscription_type") return read(v, n.subscription_type);
  if (key == "recommendation") return seen.mark(9) && read(v, e.recommendation);
  if (key == "confidence_score") return seen.mark(10) && read(v, e.confidence_score);
  if (key == "total_points") return read(v, e.total_points);
  if (key == "historical_win_rate") return read(v, e.historical_win_rate);
  if (key == "sample_size") return read(v, e.sample_size);
  if (key == "reasoning") return seen.mark(11) && read(v, e.reasoning);
  if (key == "evaluation_latency_us") return seen.mark(12) && read(v, e.evaluation_latency_us);
  return true;
}
constexpr int BODY_REQUIRED = 13;

template <class Object>
std::optional<qt::EvaluatedAlert> read_body(Object& object) {
  qt::EvaluatedAlert alert;
  Seen seen;
  if (!for_each_field(object, [&](std::string_view key,
                                  auto& value) { return body_field(key, value, alert, seen); }) ||
      !seen.all(BODY_REQUIRED))
    return std::nullopt;
  return alert;
}

template <class V>
bool row_field(std::string_view key, V& v, core::AlertRow& r, Seen& seen) {
  // 17 keys, bits 0 to 16, are required.
  if (key == "timestamp") return seen.mark(0) && read(v, r.timestamp);
  if (key == "bar_timestamp") return read(v, r.bar_timestamp);
  if (key == "symbol") return seen.mark(1) && read(v, r.symbol);
  if (key == "alert_type") return seen.mark(2) && read(v, r.alert_type);
  if (key == "alert_type_code") return seen.mark(3) && read(v, r.alert_type_code);
  if (key == "alert_type_display") return seen.mark(4) && read(v, r.alert_type_display);
  if (key == "price") return seen.mark(5) && read(v, r.price);
  if (key == "move_amount") return seen.mark(6) && read(v, r.move_amount);
  if (key == "move_percent") return seen.mark(7) && read(v, r.move_percent);
  if (key == "volume") return seen.mark(8) && read(v, r.volume);
  if (key == "volume_display") return seen.mark(9) && read(v, r.volume_display);
  if (key == "volume_ratio") return seen.mark(10) && read(v, r.volume_ratio);
  if (key == "tier") return seen.mark(11) && read(v, r.tier);
  if (key == "tier_display") return seen.mark(12) && read(v, r.tier_display);
  if (key == "details") return seen.mark(13) && read(v, r.details);
  if (key == "country") return read(v, r.country);
  if (key == "float_display") return read(v, r.float_display);
  if (key == "float_shares") return read(v, r.float_shares);
  if (key == "short_percent") return read(v, r.short_percent);
  if (key == "reverse_split_date") return read(v, r.reverse_split_date);
  if (key == "market_cap_display") return read(v, r.market_cap_display);
  if (key == "company_name") return read(v, r.company_name);
  if (key == "sector") return read(v, r.sector);
  if (key == "industry") return read(v, r.industry);
  if (key == "data_source") return read(v, r.data_source);
  if (key == "recommendation") return seen.mark(14) && read(v, r.recommendation);
  if (key == "confidence_score") return seen.mark(15) && read(v, r.confidence_score);
  if (key == "historical_win_rate") return read(v, r.historical_win_rate);
  if (key == "sample_size") return read(v, r.sample_size);
  if (key == "reasoning") return seen.mark(16) && read(v, r.reasoning);
  if (key == "reversal_signals") return read(v, r.reversal_signals);
  if (key == "breaking_news_keywords") return read(v, r.breaking_news_keywords);
  if (key == "has_breaking_news") return read(v, r.has_breaking_news);
  if (key == "news_sentiment") return read(v, r.news_sentiment);
  if (key == "latest_news_ts") return read(v, r.latest_news_ts);
  if (key == "news_headline") return read(v, r.news_headline);
  if (key == "subscription_type") return read(v, r.subscription_type);
  if (key == "break_count") return read(v, r.break_count);
  if (key == "acceleration_ratio") return read(v, r.acceleration_ratio);
  if (key == "break_velocity") return read(v, r.break_velocity);
  if (key == "move_from_close") return read(v, r.move_from_close);
  return true;
}
constexpr int ROW_REQUIRED = 17;

template <class Object>
std::optional<core::ServerMessage> read_alert_row(Object& object) {
  core::AlertRow row;
  Seen seen;
  if (!for_each_field(object, [&](std::string_view key,
                                  auto& value) { return row_field(key, value, row, seen); }) ||
      !seen.all(ROW_REQUIRED))
    return std::nullopt;
  // The accepted row is returned as the Alert case of the server message.
  return core::ServerMessage{core::ServerMessage::Alert{std::move(row)}};
}

}  // namespace

std::optional<qt::EvaluatedAlert> nlohmann_read_body(std::string_view body) {
  try {
    // Parsing with exceptions off returns a discarded value on bad input; the catch turns any
    // library exception raised while reading into nullopt.
    const Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    // A document that is not an object fails in for_each_field.
    return read_body(document);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<core::ServerMessage> nlohmann_read_frame(std::string_view text) {
  try {
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    auto type = document.find("type");
    auto data = document.find("data");
    // A "type" that is not the string "Alert" compares unequal and is rejected.
    if (type == document.end() || data == document.end() || *type != "Alert") return std::nullopt;
    // A "data" that is not an object is rejected by for_each_field.
    return read_alert_row(*data);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The header's own choice, made when this file is compiled (the library's
// builtin_implementation() tells how the library itself was built).
#define ORLENTA_BENCH_TEXT(name) #name
// The two-step macro expands SIMDJSON_BUILTIN_IMPLEMENTATION before turning it into text; a single
// # would give the macro's own name.
#define ORLENTA_BENCH_NAME(name) ORLENTA_BENCH_TEXT(name)
std::string_view simdjson_on_demand_kernel() {
  return ORLENTA_BENCH_NAME(SIMDJSON_BUILTIN_IMPLEMENTATION);
}

std::optional<qt::EvaluatedAlert> SimdjsonReader::read_body(const simdjson::padded_string& body) {
  od::document document;
  // parser_ is reused across calls, and the input must be a padded string, as simdjson's iterate
  // requires.
  if (parser_.iterate(body).get(document)) return std::nullopt;
  od::object object;
  if (document.get_object().get(object)) return std::nullopt;
  // The qualified name reaches the free template rather than this member function of the same
  // name.
  auto alert = orlenta::bench::read_body(object);
  return alert;
}

std::optional<core::ServerMessage> SimdjsonReader::read_frame(const simdjson::padded_string& text) {
  od::document document;
  if (parser_.iterate(text).get(document)) return std::nullopt;
  od::object object;
  if (document.get_object().get(object)) return std::nullopt;
  std::string_view type;
  // find_field_unordered finds "type" and "data" wherever they appear in the object.
  if (object.find_field_unordered("type").get_string().get(type) || type != "Alert")
    return std::nullopt;
  od::object data;
  if (object.find_field_unordered("data").get_object().get(data)) return std::nullopt;
  return read_alert_row(data);
}

}  // namespace orlenta::bench
