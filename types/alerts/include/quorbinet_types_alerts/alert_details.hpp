// The kind-specific payload of an alert: one variant per alert type, tagged by "type".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform_json/json.hpp"
#include "platform_time/instant.hpp"
#include "quorbinet_types_alerts/alert_type.hpp"
#include "quorbinet_types_alerts/json_kinds.hpp"

namespace quorbinet::types {

// The variants, one per alert type, known by their names inside AlertDetails. They stand
// outside it so that they are complete where its variant member is declared.
namespace alert_details {

// A break above the high of the day.
struct HodBreak {
  double previous_hod = 0;
  double percent_above_hod = 0;
  std::uint32_t break_count = 0;
  std::optional<platform::time::UtcTime> bar_timestamp;
  std::optional<platform::time::UtcTime> first_break_ts;
  std::optional<double> acceleration_ratio;
  friend bool operator==(const HodBreak&, const HodBreak&) = default;
};

// A break below the low of the day.
struct LodBreak {
  double previous_lod = 0;
  double percent_below_lod = 0;
  std::uint32_t break_count = 0;
  std::optional<platform::time::UtcTime> bar_timestamp;
  std::optional<platform::time::UtcTime> first_break_ts;
  friend bool operator==(const LodBreak&, const LodBreak&) = default;
};

struct VolumeAcceleration {
  double acceleration_ratio = 0;
  std::int64_t early_volume_avg = 0;
  std::int64_t recent_volume_avg = 0;
  std::int64_t recent_volume_total = 0;
  std::uint32_t window_seconds = 0;
  std::optional<double> price_change_pct;
  std::optional<platform::time::UtcTime> bar_timestamp;
  friend bool operator==(const VolumeAcceleration&, const VolumeAcceleration&) = default;
};

struct TopReversal {
  std::string tier;  // the producer's own label, not a QualityTier
  double gain_from_recent_low_pct = 0;
  double hod = 0;
  std::uint64_t hod_breaks = 0;
  std::vector<std::string> signals;
  std::optional<double> rsi;
  std::string message;
  friend bool operator==(const TopReversal&, const TopReversal&) = default;
};

struct BottomReversal {
  std::string tier;  // the producer's own label, not a QualityTier
  double decline_from_recent_high_pct = 0;
  double lod = 0;
  std::uint64_t lod_breaks = 0;
  std::vector<std::string> signals;
  std::optional<double> rsi;
  std::string message;
  friend bool operator==(const BottomReversal&, const BottomReversal&) = default;
};

struct Squeeze {
  std::uint32_t apex_bars = 0;
  double apex_price = 0;
  double high_slope = 0;
  double low_slope = 0;
  double spread_pct = 0;
  double vwap = 0;
  double apex_vs_vwap_pct = 0;
  std::uint64_t candles_analyzed = 0;
  std::string shape;
  std::string message;
  friend bool operator==(const Squeeze&, const Squeeze&) = default;
};

// The record tables: keys in declaration order, which is also the order of the array form.
constexpr auto json_record(platform::json::Tag<HodBreak>) {
  namespace json = platform::json;
  return json::record<HodBreak>(
      "struct variant AlertDetails::HodBreak", json::Forms::object_or_array,
      json::required("previous_hod", &HodBreak::previous_hod),
      json::required("percent_above_hod", &HodBreak::percent_above_hod),
      json::required("break_count", &HodBreak::break_count),
      json::optional("bar_timestamp", &HodBreak::bar_timestamp, UTC_DATE_TIME),
      json::optional_trailing("first_break_ts", &HodBreak::first_break_ts, UTC_DATE_TIME),
      json::optional_trailing("acceleration_ratio", &HodBreak::acceleration_ratio));
}

constexpr auto json_record(platform::json::Tag<LodBreak>) {
  namespace json = platform::json;
  return json::record<LodBreak>(
      "struct variant AlertDetails::LodBreak", json::Forms::object_or_array,
      json::required("previous_lod", &LodBreak::previous_lod),
      json::required("percent_below_lod", &LodBreak::percent_below_lod),
      json::required("break_count", &LodBreak::break_count),
      json::optional("bar_timestamp", &LodBreak::bar_timestamp, UTC_DATE_TIME),
      json::optional_trailing("first_break_ts", &LodBreak::first_break_ts, UTC_DATE_TIME));
}

constexpr auto json_record(platform::json::Tag<VolumeAcceleration>) {
  namespace json = platform::json;
  using V = VolumeAcceleration;
  return json::record<V>("struct variant AlertDetails::VolumeAcceleration",
                         json::Forms::object_or_array,
                         json::required("acceleration_ratio", &V::acceleration_ratio),
                         json::required("early_volume_avg", &V::early_volume_avg),
                         json::required("recent_volume_avg", &V::recent_volume_avg),
                         json::required("recent_volume_total", &V::recent_volume_total),
                         json::required("window_seconds", &V::window_seconds),
                         json::optional("price_change_pct", &V::price_change_pct),
                         json::optional("bar_timestamp", &V::bar_timestamp, UTC_DATE_TIME));
}

constexpr auto json_record(platform::json::Tag<TopReversal>) {
  namespace json = platform::json;
  using V = TopReversal;
  return json::record<V>("struct variant AlertDetails::TopReversal", json::Forms::object_or_array,
                         json::required("tier", &V::tier),
                         json::required("gain_from_recent_low_pct", &V::gain_from_recent_low_pct),
                         json::required("hod", &V::hod),
                         json::required("hod_breaks", &V::hod_breaks, json::USIZE),
                         json::required("signals", &V::signals), json::optional("rsi", &V::rsi),
                         json::required("message", &V::message));
}

constexpr auto json_record(platform::json::Tag<BottomReversal>) {
  namespace json = platform::json;
  using V = BottomReversal;
  return json::record<V>(
      "struct variant AlertDetails::BottomReversal", json::Forms::object_or_array,
      json::required("tier", &V::tier),
      json::required("decline_from_recent_high_pct", &V::decline_from_recent_high_pct),
      json::required("lod", &V::lod), json::required("lod_breaks", &V::lod_breaks, json::USIZE),
      json::required("signals", &V::signals), json::optional("rsi", &V::rsi),
      json::required("message", &V::message));
}

constexpr auto json_record(platform::json::Tag<Squeeze>) {
  namespace json = platform::json;
  using V = Squeeze;
  return json::record<V>(
      "struct variant AlertDetails::Squeeze", json::Forms::object_or_array,
      json::required("apex_bars", &V::apex_bars), json::required("apex_price", &V::apex_price),
      json::required("high_slope", &V::high_slope), json::required("low_slope", &V::low_slope),
      json::required("spread_pct", &V::spread_pct), json::required("vwap", &V::vwap),
      json::required("apex_vs_vwap_pct", &V::apex_vs_vwap_pct),
      json::required("candles_analyzed", &V::candles_analyzed, json::USIZE),
      json::required("shape", &V::shape), json::required("message", &V::message));
}

}  // namespace alert_details

struct AlertDetails {
  using HodBreak = alert_details::HodBreak;
  using LodBreak = alert_details::LodBreak;
  using VolumeAcceleration = alert_details::VolumeAcceleration;
  using TopReversal = alert_details::TopReversal;
  using BottomReversal = alert_details::BottomReversal;
  using Squeeze = alert_details::Squeeze;

  // The alternatives stand in the order of AlertType.
  std::variant<HodBreak, LodBreak, VolumeAcceleration, TopReversal, BottomReversal, Squeeze> value;

  // The kind named by the tag, which need not be the alert's own alert_type.
  AlertType type() const { return static_cast<AlertType>(value.index()); }

  friend bool operator==(const AlertDetails&, const AlertDetails&) = default;
};

constexpr auto json_kind(platform::json::Tag<AlertDetails>) {
  namespace json = platform::json;
  using D = AlertDetails;
  return json::internally_tagged(
      &D::value, "internally tagged enum AlertDetails", "type",
      json::alternative<D::HodBreak>(name(AlertType::HodBreak)),
      json::alternative<D::LodBreak>(name(AlertType::LodBreak)),
      json::alternative<D::VolumeAcceleration>(name(AlertType::VolumeAcceleration)),
      json::alternative<D::TopReversal>(name(AlertType::TopReversal)),
      json::alternative<D::BottomReversal>(name(AlertType::BottomReversal)),
      json::alternative<D::Squeeze>(name(AlertType::Squeeze)));
}

}  // namespace quorbinet::types
