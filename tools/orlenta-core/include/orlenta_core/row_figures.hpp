// The figures a display row derives from an alert: float text, break velocity, move from close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform_time/instant.hpp"

namespace orlenta::core {

// The share float as short text, with the short interest after it as "(16%)" when known;
// none without a float.
std::optional<std::string> float_display(std::optional<std::int64_t> float_shares,
                                         std::optional<double> short_percent);

// High-of-day breaks per minute since the first break, from at least two breaks and at
// least one whole second between the first break and the alert.
std::optional<double> break_velocity(std::uint32_t break_count,
                                     std::optional<platform::time::UtcTime> first_break_ts,
                                     platform::time::UtcTime alert_time);

// Percent move of the price from a positive previous close.
std::optional<double> move_from_close(double price, std::optional<double> previous_close);

}  // namespace orlenta::core
