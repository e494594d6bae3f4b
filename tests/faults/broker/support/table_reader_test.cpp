#include "table_reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "orlenta_core/alert_row.hpp"
#include "orlenta_core/config.hpp"
#include "orlenta_tui/display.hpp"
#include "orlenta_tui/screen_writer.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"
#include "sample_alerts.hpp"

namespace orlenta::testing {
namespace {

// Frames drawn by the real table from realistic bodies, with redraws between the rows.
struct Drawn {
  std::string output;
  std::vector<std::string> symbols;
  std::vector<std::size_t> frame_ends;  // where each write ended
};

Drawn draw(core::DisplayMode mode, std::size_t rows, std::uint64_t max_alerts = 1000) {
  core::Config config;
  config.display.display_mode = mode;
  config.display.display_lines = 3;
  config.display.max_alerts = max_alerts;
  tui::CapturingWriter out;
  tui::CapturingWriter err;
  tui::TerminalDisplay display(config, out, err);
  Drawn drawn;
  std::mt19937_64 rng(3);
  display.print_header();
  display.render();
  for (std::size_t i = 0; i < rows; ++i) {
    SampleOptions options;
    options.kind = static_cast<SampleKind>(i % SAMPLE_KIND_COUNT);
    options.tier = "ABC"[i % 3];
    options.with_optional_fields = i % 4 != 0;
    options.symbol = fmt::format("M{:05}", i * 7);
    const auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(
        sample_body(rng, std::chrono::system_clock::now(), options));
    EXPECT_TRUE(alert.has_value());
    display.add_alert(core::AlertRow::from_evaluated(*alert));
    drawn.symbols.push_back(options.symbol);
    drawn.frame_ends.push_back(out.text().size());
    if (i % 3 == 0) {
      display.render();  // a tick
      drawn.frame_ends.push_back(out.text().size());
    }
  }
  drawn.output = out.text();
  return drawn;
}

TEST(TableReader, NamesEveryRowInArrivalOrderWhateverTheSplits) {
  for (const auto mode : {core::DisplayMode::Compact, core::DisplayMode::Standard}) {
    const Drawn drawn = draw(mode, 40);
    std::mt19937 rng(9);
    TableReader reader('M');
    for (std::size_t at = 0; at < drawn.output.size();) {
      const std::size_t piece = 1 + rng() % 97;  // splits markers and UTF-8 sequences too
      reader.feed(std::string_view(drawn.output).substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(reader.rows(), drawn.symbols);
    EXPECT_EQ(reader.last_count(), 40u);
    EXPECT_TRUE(reader.anomalies().empty());
    EXPECT_NE(reader.last_frame().find("M00273"), std::string::npos);
  }
}

TEST(TableReader, ReportsAMissedFrameAndAFullTable) {
  const Drawn drawn = draw(core::DisplayMode::Compact, 6);
  // Leave out the frame of the third row (it follows the tick after the first row).
  TableReader missed('M');
  missed.feed(std::string_view(drawn.output).substr(0, drawn.frame_ends[2]));
  missed.feed(std::string_view(drawn.output).substr(drawn.frame_ends[3]));
  EXPECT_EQ(missed.anomalies(), std::vector<std::string>{"the count went from 2 to 4"});
  EXPECT_EQ(missed.rows(),
            (std::vector<std::string>{"M00000", "M00007", "", "M00021", "M00028", "M00035"}));

  // At max_alerts the count stands still while the top row changes.
  TableReader full('M');
  full.feed(draw(core::DisplayMode::Compact, 3, 2).output);
  EXPECT_EQ(full.rows(), (std::vector<std::string>{"M00000", "M00007"}));
  EXPECT_EQ(full.anomalies(),
            std::vector<std::string>{"the top row changed to M00014 at the same count 2"});
}

}  // namespace
}  // namespace orlenta::testing
