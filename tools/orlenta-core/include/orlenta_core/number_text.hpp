// Number texts of the display rows and the table: fixed precision and short forms.
#pragma once

#include <cstdint>
#include <string>

namespace orlenta::core {

// Appends `value` with exactly `precision` digits after the point (none for 0), rounded to
// nearest with ties to even from the exact binary value. Infinity is "inf", not-a-number
// "NaN"; `force_sign` writes "+" before values that are not negative (never before NaN).
void append_fixed(std::string& out, double value, int precision, bool force_sign = false);
std::string format_fixed(double value, int precision);

// A share count as short text: "1.2B", "12.3M", "35K", "812"; negative counts stay whole.
std::string format_float(std::int64_t shares);

// A market capitalisation in dollars as short text: "$1.5B", "$812M", "$35K", "$999".
std::string format_market_cap(double dollars);

// A traded volume as short text: "1.2M", "35K", "812"; no billions step.
std::string format_volume(std::int64_t volume);

}  // namespace orlenta::core
