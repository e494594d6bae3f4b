// How the core enumerations and the date-times of the records are read from JSON.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform_json/json.hpp"
#include "platform_time/instant.hpp"
#include "platform_time/rfc3339.hpp"
#include "quorbinet_types_core/quality_tier.hpp"
#include "quorbinet_types_core/trading_session.hpp"

namespace quorbinet::types {

// Enumerations by name, or as {"name": null}. A field that also takes {} in place of the null
// (buffered values only) names `KIND.accepting_empty_object()` as its kind.
inline constexpr auto QUALITY_TIER_KIND = platform::json::enumeration<QualityTier>(
    name(QualityTier::A), name(QualityTier::B), name(QualityTier::C));
inline constexpr auto TRADING_SESSION_KIND = platform::json::enumeration<TradingSession>(
    name(TradingSession::Premarket), name(TradingSession::Regular),
    name(TradingSession::Afterhours), name(TradingSession::Unknown));

constexpr auto json_kind(platform::json::Tag<QualityTier>) {
  return QUALITY_TIER_KIND;
}
constexpr auto json_kind(platform::json::Tag<TradingSession>) {
  return TRADING_SESSION_KIND;
}

inline constexpr std::string_view DATE_TIME_EXPECTING =
    "an RFC 3339 formatted date and time string";

// The RFC 3339 text with the local zone's offset at that instant.
std::expected<platform::time::LocalTime, std::string> parse_rfc3339_local(std::string_view text);

// A date-time string held in UTC; a text that does not read fails with the date-time
// reader's message alone.
inline constexpr auto UTC_DATE_TIME =
    platform::json::converted<platform::time::UtcTime, std::string>(DATE_TIME_EXPECTING,
                                                                    &platform::time::parse_rfc3339);
// The same text and errors, held in the local zone.
inline constexpr auto LOCAL_DATE_TIME =
    platform::json::converted<platform::time::LocalTime, std::string>(DATE_TIME_EXPECTING,
                                                                      &parse_rfc3339_local);

}  // namespace quorbinet::types
