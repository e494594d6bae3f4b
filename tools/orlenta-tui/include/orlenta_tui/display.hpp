// The boxed alert table: newest rows first, tier filter, bell, news, redrawn in place.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orlenta_core/alert_row.hpp"
#include "orlenta_core/config.hpp"
#include "orlenta_tui/screen_writer.hpp"
#include "platform_time/instant.hpp"

namespace orlenta::tui {

class TerminalDisplay {
 public:
  using Clock = std::function<platform::time::UtcTime()>;

  // The table on `out`, the legend on `err`; `now` gives the footer's time.
  explicit TerminalDisplay(const core::Config& config, ScreenWriter& out = standard_output(),
                           ScreenWriter& err = standard_error(),
                           Clock now = platform::time::utc_now);

  // Writes the legend and reserves the table region below it.
  void print_header();
  // Redraws the whole region in one write.
  void render();
  // Reserves a new region below the cursor, as print_header() did, and draws the table there,
  // in one write: after a stop the shell has written below the old region and moved the
  // cursor. The old region is left as it was; clear() erases the new one.
  void render_in_new_region();
  // Drops rows below the minimum tier; rings for tier A; keeps the newest `max_alerts`.
  void add_alert(core::AlertRow row);
  // Attaches breaking news to every row of `symbol`; redraws once when one matched.
  void update_news_context(std::string_view symbol, std::string_view headline,
                           const std::optional<std::string>& news_time,
                           const std::vector<std::string>& keywords,
                           std::optional<float> sentiment);
  // Erases the region and leaves the cursor on its first line.
  void clear();

  const std::deque<core::AlertRow>& alerts() const { return alerts_; }

 private:
  std::uint64_t row_lines() const { return display_lines_ << static_cast<unsigned>(display_mode_); }
  std::uint64_t region_lines() const { return row_lines() + 4; }
  void append_frame(std::string& frame) const;
  void append_row(std::string& frame, const core::AlertRow& row) const;
  void append_footer(std::string& frame) const;

  std::deque<core::AlertRow> alerts_;
  std::uint64_t max_alerts_;
  std::uint64_t display_lines_;
  bool audio_alerts_;
  core::DisplayMode display_mode_;
  quorbinet::types::QualityTier min_tier_;
  ScreenWriter& out_;
  ScreenWriter& err_;
  Clock now_;
};

}  // namespace orlenta::tui
