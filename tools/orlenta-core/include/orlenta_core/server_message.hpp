// The messages of the API server's alert stream, one per WebSocket text frame, and the pong.
#pragma once

#include <expected>
#include <string_view>
#include <variant>

#include "orlenta_core/alert_row.hpp"
#include "orlenta_core/alert_row_reader.hpp"
#include "platform_json/json.hpp"
#include "quorbinet_types_news/news_context.hpp"

namespace orlenta::core {

// The only application message the client sends: the answer to a "Ping" message.
inline constexpr std::string_view PONG_TEXT = R"({"type":"Pong"})";

// A display row whose keys stand directly in the message's content object.
struct AlertRowWrapper {
  AlertRow row;

  friend bool operator==(const AlertRowWrapper&, const AlertRowWrapper&) = default;
};

constexpr auto json_record(platform::json::Tag<AlertRowWrapper>) {
  return platform::json::flattened<AlertRowWrapper>("struct AlertRowWrapper",
                                                    &AlertRowWrapper::row);
}

// {"type": name, "data": content}, in either key order, or [name, content].
struct ServerMessage {
  using Alert = AlertRowWrapper;
  using NewsContext = quorbinet::types::NewsContext;
  struct Status {
    bool connected = false;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };

  std::variant<Alert, NewsContext, Status, Ping> value;

  // Reads the whole text of one frame; errors carry their position.
  static std::expected<ServerMessage, platform::json::Error> from_json(std::string_view text);

  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

constexpr auto json_record(platform::json::Tag<ServerMessage::Status>) {
  namespace json = platform::json;
  return json::record<ServerMessage::Status>(
      "struct variant ServerMessage::Status", json::Forms::object_untagged,
      json::required("connected", &ServerMessage::Status::connected));
}

constexpr auto json_kind(platform::json::Tag<ServerMessage>) {
  namespace json = platform::json;
  return json::adjacently_tagged(&ServerMessage::value, "adjacently tagged enum ServerMessage",
                                 "type", "data", json::alternative<ServerMessage::Alert>("Alert"),
                                 json::alternative<ServerMessage::NewsContext>("NewsContext"),
                                 json::alternative<ServerMessage::Status>("Status"),
                                 json::unit_alternative<ServerMessage::Ping>(
                                     "Ping", "unit variant ServerMessage::Ping"))
      .guessing<ServerMessage::Alert>();
}

}  // namespace orlenta::core
