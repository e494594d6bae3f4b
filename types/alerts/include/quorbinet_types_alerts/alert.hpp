// The raw alert of a producer: symbol, time, kind, price and volume, session and details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform_json/json.hpp"
#include "platform_time/instant.hpp"
#include "quorbinet_types_alerts/alert_details.hpp"
#include "quorbinet_types_alerts/alert_type.hpp"
#include "quorbinet_types_alerts/json_kinds.hpp"
#include "quorbinet_types_core/trading_session.hpp"

namespace quorbinet::types {

struct Alert {
  std::string symbol;
  platform::time::UtcTime timestamp;
  AlertType alert_type = AlertType::HodBreak;  // not checked against the details' tag
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  TradingSession session = TradingSession::Unknown;
  AlertDetails details;
  std::optional<std::string> data_source;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// Only ever read flat inside an enriched alert, so an object only.
constexpr auto json_record(platform::json::Tag<Alert>) {
  namespace json = platform::json;
  return json::record<Alert>(
      "struct Alert", json::Forms::object, json::required("symbol", &Alert::symbol),
      json::required("timestamp", &Alert::timestamp, UTC_DATE_TIME),
      json::required("alert_type", &Alert::alert_type, ALERT_TYPE_KIND.accepting_empty_object()),
      json::required("price", &Alert::price), json::required("volume", &Alert::volume),
      json::required("volume_ratio", &Alert::volume_ratio),
      json::required("session", &Alert::session, TRADING_SESSION_KIND.accepting_empty_object()),
      json::required("details", &Alert::details),
      json::optional("data_source", &Alert::data_source));
}

}  // namespace quorbinet::types
