// The relaxed RFC 3339 reader for date-times with an offset, with its exact error texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform_time/instant.hpp"

namespace platform::time {

// Reads a date and time with an offset and returns the instant in UTC.
//
// Accepted: year "-" month "-" day, then "T", "t" or one blank, then hours ":" minutes
// ":" seconds with an optional fraction ("." and digits; past nine digits they are
// ignored), optional white space, then "Z", "z", "UTC" in any case, or a sign ("+",
// "-" or U+2212) with two-digit hours and minutes, the colon optional. White space may
// stand before each number and before each "-" and ":"; only white space may follow.
// Fields may have fewer digits than usual; a year needs a sign beyond four digits.
// Seconds may be 60 (a leap second).
//
// Errors are one of: "input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range", "no possible date and time matching input".
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace platform::time
