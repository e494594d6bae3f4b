/*
 * Writes fixed-point number text, and the compact K, M and B forms built on it for the float,
 * market cap and volume columns.
 */
#include "orlenta_core/number_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace orlenta::core {

void append_fixed(std::string& out, double value, int precision, bool force_sign) {
  // NaN and infinities are written by hand. Negative infinity is always "-inf", and only
  // force_sign adds "+" to positive infinity.
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : (force_sign ? "+inf" : "inf");
  } else if (force_sign) {
    fmt::format_to(std::back_inserter(out), "{:+.{}f}", value, precision);
  } else {
    fmt::format_to(std::back_inserter(out), "{:.{}f}", value, precision);
  }
}

std::string format_fixed(double value, int precision) {
  std::string text;
  append_fixed(text, value, precision);
  return text;
}

namespace {

std::string scaled(double value, double unit, int precision, const char* suffix) {
  std::string text;
  append_fixed(text, value / unit, precision);
  text += suffix;
  return text;
}

}  // namespace

// Strict thresholds: 999 stays "999", 1000 gives "1K", 12'345 gives "12K", 1'500'000 gives "1.5M".
std::string format_float(std::int64_t shares) {
  const auto value = static_cast<double>(shares);
  if (shares > 999'999'999) return scaled(value, 1e9, 1, "B");
  if (shares > 999'999) return scaled(value, 1e6, 1, "M");
  if (shares > 999) return scaled(value, 1e3, 0, "K");
  return fmt::to_string(shares);
}

// Uses >= and shows M with no decimals: 2.5e9 gives "$2.5B", 340e6 gives "$340M". Values below
// 1000, negatives included, take the last line.
std::string format_market_cap(double dollars) {
  if (dollars >= 1e9) return "$" + scaled(dollars, 1e9, 1, "B");
  if (dollars >= 1e6) return "$" + scaled(dollars, 1e6, 0, "M");
  if (dollars >= 1e3) return "$" + scaled(dollars, 1e3, 0, "K");
  return "$" + format_fixed(dollars, 0);
}

std::string format_volume(std::int64_t volume) {
  const auto value = static_cast<double>(volume);
  // There is no B tier, so 2'500'000'000 gives "2500.0M".
  if (volume > 999'999) return scaled(value, 1e6, 1, "M");
  if (volume > 999) return scaled(value, 1e3, 0, "K");
  return fmt::to_string(volume);
}

}  // namespace orlenta::core
