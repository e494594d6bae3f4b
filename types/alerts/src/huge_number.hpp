// A quick look for numbers that might lie beyond the f64 range, anywhere in a JSON text.
#pragma once

#include <string_view>

namespace quorbinet::types::detail {

// True for a text holding a number with a positive exponent of three digits or more, or a
// run of 210 digits or more (strings included). False means no number in it can overflow.
bool may_hold_huge_number(std::string_view text);

}  // namespace quorbinet::types::detail
