// The market session in which an alert was raised.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorbinet::types {

enum class TradingSession : std::uint8_t {
  Premarket = 0,
  Regular = 1,
  Afterhours = 2,
  Unknown = 3,
};

constexpr std::string_view name(TradingSession session) {
  switch (session) {
    case TradingSession::Premarket:
      return "premarket";
    case TradingSession::Regular:
      return "regular";
    case TradingSession::Afterhours:
      return "afterhours";
    case TradingSession::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace quorbinet::types
