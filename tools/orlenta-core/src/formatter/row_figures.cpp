#include "orlenta_core/row_figures.hpp"

#include "orlenta_core/number_text.hpp"

namespace orlenta::core {

std::optional<std::string> float_display(std::optional<std::int64_t> float_shares,
                                         std::optional<double> short_percent) {
  if (!float_shares) return std::nullopt;
  std::string text = format_float(*float_shares);
  if (short_percent) {
    text += '(';
    append_fixed(text, *short_percent, 0);
    text += "%)";
  }
  return text;
}

std::optional<double> break_velocity(std::uint32_t break_count,
                                     std::optional<platform::time::UtcTime> first_break_ts,
                                     platform::time::UtcTime alert_time) {
  if (break_count < 2 || !first_break_ts) return std::nullopt;
  const double minutes =
      static_cast<double>(platform::time::whole_seconds_since(alert_time, *first_break_ts)) / 60.0;
  if (!(minutes > 0.0)) return std::nullopt;
  return static_cast<double>(break_count) / minutes;
}

std::optional<double> move_from_close(double price, std::optional<double> previous_close) {
  // NaN fails the comparison and gives none, like zero and negative closes.
  if (!previous_close || !(*previous_close > 0.0)) return std::nullopt;
  return (price - *previous_close) / *previous_close * 100.0;
}

}  // namespace orlenta::core
