// What a running feed reports to the event loop, one event at a time over the event channel.
#pragma once

#include <string>
#include <variant>

#include "orlenta_core/alert_row.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"
#include "quorbinet_types_news/news_context.hpp"

namespace orlenta::core {

namespace alert_events {
struct Alert {
  quorbinet::types::EvaluatedAlert alert;
};
struct Row {
  AlertRow row;
};
struct News {
  quorbinet::types::NewsContext context;
};
struct Connected {};
struct Disconnected {};
struct Error {
  std::string text;
};
}  // namespace alert_events

// Payloads are moved in by the sender and owned by the receiver from then on.
struct AlertEvent {
  using Alert = alert_events::Alert;
  using Row = alert_events::Row;
  using News = alert_events::News;
  using Connected = alert_events::Connected;
  using Disconnected = alert_events::Disconnected;
  using Error = alert_events::Error;

  std::variant<Alert, Row, News, Connected, Disconnected, Error> payload;
};

}  // namespace orlenta::core
