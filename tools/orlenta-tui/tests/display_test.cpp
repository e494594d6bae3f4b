#include "orlenta_tui/display.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include "orlenta_zone_guard/zone_guard.hpp"

#include "orlenta_tui/screen_text.hpp"
#include "platform_ansi/codes.hpp"
#include "platform_time/rfc3339.hpp"
#include "platform_time/zone.hpp"

namespace orlenta::tui {
namespace {

using core::AlertRow;
using core::DisplayMode;
using quorbinet::types::AlertType;
using quorbinet::types::QualityTier;

namespace ansi = platform::ansi;

// Short names keep the expected lines about as long as the drawn ones.
const std::string CY{ansi::CYAN};
const std::string RS{ansi::RESET};
const std::string DM{ansi::DIM};
const std::string BD{ansi::BOLD};
const std::string GR{ansi::BRIGHT_GREEN};
const std::string YE{ansi::BRIGHT_YELLOW};
const std::string RD{ansi::BRIGHT_RED};
const std::string BL{ansi::BRIGHT_BLUE};
const std::string MG{ansi::BRIGHT_MAGENTA};
const std::string LS = "\r" + std::string(ansi::ERASE_LINE);

std::string up(std::uint64_t lines) {
  return std::string(ansi::cursor_up(lines).view());
}

std::string dashes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += "─";
  return s;
}

std::string boxed(const std::string& body) {
  return LS + CY + "│" + RS + " " + body + CY + "│" + RS + "\n";
}

const std::string TOP = LS + CY + "┌─ ALERTS " + dashes(91) + "┐" + RS + "\n";
const std::string HEADER = boxed(
    DM + "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME CTY       FLOAT    RS T  BARTIME " +
    "NEWS        " + RS);
const std::string PAD = LS + CY + "│" + std::string(100, ' ') + "│" + RS + "\n";

std::string footer(std::size_t count, const char* mode, std::size_t left, std::size_t right) {
  return LS + CY + "└" + dashes(left) + DM + " 14:30:00 - " + std::to_string(count) + " alerts (" +
         mode + ") - q " + CY + dashes(right) + "┘" + RS + "\n";
}

platform::time::UtcTime at(const char* text) {
  return *platform::time::parse_rfc3339(text);
}

class TerminalDisplayTest : public ::testing::Test {
 protected:
  TerminalDisplay make(DisplayMode mode, std::size_t lines, std::size_t max_alerts = 1000,
                       const char* min_tier = "C", bool audio = true) {
    config.display.display_mode = mode;
    config.display.display_lines = lines;
    config.display.max_alerts = max_alerts;
    config.display.min_tier = min_tier;
    config.display.audio_alerts = audio;
    return TerminalDisplay(config, out, err, [] { return at("2025-01-02T14:30:00Z"); });
  }

  static AlertRow full_row() {
    AlertRow row;
    row.timestamp = platform::time::to_local(at("2025-01-02T14:30:00Z"));
    row.bar_timestamp = platform::time::to_local(at("2025-01-02T14:29:00Z"));
    row.symbol = "AAPL";
    row.alert_type = AlertType::HodBreak;
    row.alert_type_code = U'H';
    row.alert_type_display = "HOD Break";
    row.price = 187.5;
    row.move_percent = 3.456;
    row.volume = 1'234'567;
    row.volume_display = "1.2M";
    row.volume_ratio = 3.0;
    row.tier = QualityTier::A;
    row.tier_display = "A";
    row.details = "Lvl: $185.00";
    row.country = "US";
    row.float_display = "12.3M(16%)";
    row.reverse_split_date = at("2024-11-05T00:00:00Z");
    row.company_name = "Apple Inc.";
    row.sector = "Technology";
    row.industry = "Consumer Electronics";
    row.data_source = "polygon";
    return row;
  }

  // A row with every optional field absent.
  static AlertRow bare_row(std::string symbol, QualityTier tier) {
    AlertRow row;
    row.timestamp = platform::time::to_local(at("2025-01-02T09:05:07Z"));
    row.symbol = std::move(symbol);
    row.alert_type = AlertType::LodBreak;
    row.alert_type_code = U'L';
    row.price = 4.0;
    row.move_percent = -0.0;
    row.volume_display = "812";
    row.volume_ratio = 999.95;
    row.tier = tier;
    row.tier_display = std::string(quorbinet::types::name(tier));
    return row;
  }

  orlenta::testing::ZoneGuard zone{"UTC0"};
  core::Config config;
  CapturingWriter out;
  CapturingWriter err;
};

const std::string FULL_MAIN =
    boxed(DM + "(14:30:00)" + RS + "  " + GR + "H" + RS + " " + GR + "AAPL  " + RS +
          "  $187.50   +3.46%   1.2M(  3.0x)  US " + " 12.3M(16%) 11/05 " + GR + "A" + RS + " " +
          DM + "14:29:00" + RS + " " + "            ");

TEST_F(TerminalDisplayTest, HeaderPrintsLegendAndReservesRegion) {
  auto display = make(DisplayMode::Standard, 3);
  display.print_header();
  EXPECT_EQ(err.text(),
            BD + "Orlenta" + RS + "\n" + DM + "Monitoring: quorbinet.alerts.evaluated" + RS +
                "\n\n" + DM + "Alert Types:" + RS + "\n  " + GR + "H" + RS + " HOD Break  " + RD +
                "L" + RS + " LOD Break  " + BL + "V" + RS + " Vol Accel  " + MG + "T" + RS +
                " Top Rev  " + CY + "B" + RS + " Bot Rev  " + YE + "S" + RS + " Squeeze\n\n" + DM +
                "Quality Tiers:" + RS + "\n  " + GR + "A" + RS + " High  " + YE + "B" + RS +
                " Medium  " + DM + "C" + RS + " Low\n\n" + DM + "Columns:" + RS +
                "\n  RS = Reverse Split Date (if recent)\n  NEWS = Breaking News Keywords\n\n");
  EXPECT_EQ(out.text(), std::string(10, '\n'));
}

TEST_F(TerminalDisplayTest, EmptyTableInBothModes) {
  {
    auto display = make(DisplayMode::Standard, 3);
    display.render();
    std::string expected = up(10) + LS + "\n" + TOP + HEADER;
    for (int i = 0; i < 6; ++i)
      expected += PAD;
    expected += footer(0, "standard", 32, 32);
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(out.writes(), 1u);
  }
  out.clear();
  {
    auto display = make(DisplayMode::Compact, 3);
    display.render();
    std::string expected = up(7) + LS + "\n" + TOP + HEADER + PAD + PAD + PAD;
    expected += footer(0, "compact", 32, 33);
    EXPECT_EQ(out.text(), expected);
  }
}

// After a stop the cursor stands below what the shell printed: a new region is reserved
// there, as at start-up, and drawn in the same write.
TEST_F(TerminalDisplayTest, NewRegionBelowTheCursorInOneWrite) {
  auto display = make(DisplayMode::Compact, 3);
  display.render();
  const std::string in_place = out.text();
  out.clear();
  display.render_in_new_region();
  EXPECT_EQ(out.text(), std::string(7, '\n') + in_place);
  EXPECT_EQ(out.writes(), 1u);
}

TEST_F(TerminalDisplayTest, CompactRowsWithEveryPlaceholder) {
  auto display = make(DisplayMode::Compact, 3);
  display.add_alert(bare_row("XYZ", QualityTier::C));
  display.add_alert(full_row());
  out.clear();
  display.render();
  const std::string bare_main =
      boxed(DM + "(09:05:07)" + RS + "  " + RD + "L" + RS + " " + DM + "XYZ   " + RS +
            "    $4.00   -0.00%    812( >999x) ---          --       " + DM + "C" + RS + " " + DM +
            "--------" + RS + " " + "            ");
  EXPECT_EQ(out.text(), up(7) + LS + "\n" + TOP + HEADER + FULL_MAIN + bare_main + PAD +
                            footer(2, "compact", 32, 33));
}

TEST_F(TerminalDisplayTest, StandardRowsWithDetailsAndNewsLines) {
  auto display = make(DisplayMode::Standard, 3);
  auto with_news = full_row();
  with_news.has_breaking_news = true;
  with_news.breaking_news_keywords = {"FDA", "PR"};
  with_news.news_headline = "Apple wins FDA nod";
  with_news.news_sentiment = 0.7f;
  display.add_alert(full_row());
  display.add_alert(bare_row("XYZ", QualityTier::B));
  display.add_alert(with_news);
  out.clear();
  display.render();

  const std::string news_main =
      boxed(DM + "(14:30:00)" + RS + "  " + GR + "H" + RS + " " + GR + "AAPL  " + RS +
            "  $187.50   +3.46%   1.2M(  3.0x)  US  12.3M(16%) 11/05 " + GR + "A" + RS + " " + DM +
            "14:29:00" + RS + " " + "FDA,PR      ");
  const std::string news_line =
      boxed(std::string(14, ' ') + GR + ">> " + "Apple wins FDA nod" + std::string(64, ' ') + RS);
  const std::string bare_details =
      boxed(DM + std::string(14, ' ') + "-- | -- | --" + std::string(73, ' ') + RS);
  const std::string full_details =
      boxed(DM + std::string(14, ' ') + "Apple Inc. | Technology/Consumer Electronics | polygon" +
            std::string(31, ' ') + RS);
  const std::string text = out.text();
  EXPECT_NE(text.find(news_main + news_line), std::string::npos) << text;
  EXPECT_NE(text.find(bare_details), std::string::npos) << text;
  EXPECT_NE(text.find(full_details), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - footer(3, "standard", 32, 32).size()),
            footer(3, "standard", 32, 32));
}

TEST_F(TerminalDisplayTest, SecondLineCuts) {
  struct Case {
    const char* name;
    AlertRow row;
    std::string body;
  };
  auto row = [](auto change) {
    AlertRow r = bare_row("CUT", QualityTier::A);
    change(r);
    return r;
  };
  const std::string h82(82, 'h');
  const std::string h83 = std::string(83, 'k');
  const Case cases[] = {
      {"headline of 82 is whole", row([&](AlertRow& r) {
         r.has_breaking_news = true;
         r.news_headline = h82;
       }),
       std::string(14, ' ') + YE + ">> " + h82 + RS},
      {"headline of 83 is cut to 79 and dots", row([&](AlertRow& r) {
         r.has_breaking_news = true;
         r.news_headline = h83;
         r.news_sentiment = -0.7f;
       }),
       std::string(14, ' ') + RD + ">> " + std::string(79, 'k') + "..." + RS},
      {"absent headline", row([](AlertRow& r) {
         r.has_breaking_news = true;
         r.news_sentiment = 0.69f;
       }),
       std::string(14, ' ') + YE + ">> " + "Breaking news available" + std::string(59, ' ') + RS},
      {"company over 30 and sector alone uncut", row([](AlertRow& r) {
         r.company_name = "An Extremely Long Company Name Incorporated";
         r.sector = "A Sector Name That Is Rather Long Indeed";
       }),
       DM + std::string(14, ' ') +
           "An Extremely Long Company N... | A Sector Name That Is Rather Long Indeed | --" +
           std::string(7, ' ') + RS},
      {"sector and industry cut at 35", row([](AlertRow& r) {
         r.sector = "Healthcare";
         r.industry = "Biotechnology and Pharmaceuticals";
       }),
       DM + std::string(14, ' ') + "-- | Healthcare/Biotechnology and Pha... | --" +
           std::string(40, ' ') + RS},
      {"whole details over 85 cut at 82", row([](AlertRow& r) {
         r.company_name = std::string(30, 'c');
         r.sector = std::string(20, 's');
         r.industry = std::string(14, 'i');
         r.data_source = std::string(30, 'd');
       }),
       DM + std::string(14, ' ') + std::string(30, 'c') + " | " + std::string(20, 's') + "/" +
           std::string(14, 'i') + " | " + std::string(11, 'd') + "..." + RS},
  };
  for (const auto& c : cases) {
    out.clear();
    auto display = make(DisplayMode::Standard, 1);
    display.add_alert(c.row);
    EXPECT_NE(out.text().find("\n" + boxed(c.body)), std::string::npos) << c.name << "\n"
                                                                        << out.text();
  }
}

TEST_F(TerminalDisplayTest, NewsKeywordsByBytes) {
  struct Case {
    std::vector<std::string> keywords;
    std::string text;
  };
  const Case cases[] = {
      {{"FDA", "MERGER", "SPLIT"}, "FDA,MERGE..."},
      {{"FDA", "PR"}, "FDA,PR      "},
      {{"ABCDE", "FGHIJK"}, "ABCDE,FGHIJK"},
      {{"ŻÓŁĆĘŚŃ"}, "ŻÓŁĆĘŚŃ...  "},
      {{"ŻÓŁ", "ĆĘŚŃ"}, "ŻÓŁ,ĆĘŚŃ... "},
      {{}, "            "},
  };
  for (const auto& c : cases) {
    out.clear();
    auto display = make(DisplayMode::Compact, 1);
    auto row = bare_row("NEWS", QualityTier::B);
    row.has_breaking_news = true;
    row.breaking_news_keywords = c.keywords;
    display.add_alert(row);
    EXPECT_NE(out.text().find(" " + c.text + CY + "│"), std::string::npos) << c.text;
  }
}

TEST_F(TerminalDisplayTest, NumberCells) {
  struct Case {
    double ratio;
    double move;
    double price;
    std::string cells;
  };
  const Case cases[] = {
      {999.95, 3.456, 12.0, "  $12.00   +3.46%    812( >999x)"},
      {999.94, -0.0, 0.125, "   $0.12   -0.00%    812(999.9x)"},
      {2.25, 1.0 / 0.0, 123456.789, "$123456.79    +inf%    812(  2.2x)"},
      {0.0 / 0.0, 0.0 / 0.0, -1.5, "  $-1.50     NaN%    812(  NaNx)"},
  };
  for (const auto& c : cases) {
    out.clear();
    auto display = make(DisplayMode::Compact, 1);
    auto row = bare_row("N", QualityTier::B);
    row.volume_ratio = c.ratio;
    row.move_percent = c.move;
    row.price = c.price;
    display.add_alert(row);
    EXPECT_NE(out.text().find(RS + " " + c.cells + " ---"), std::string::npos) << c.cells << "\n"
                                                                               << out.text();
  }
}

// Visible characters of one drawn line: escape sequences and the line start removed.
std::size_t visible_width(std::string_view line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      ++i;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~' && line[i] != '['))
        ++i;
      continue;
    }
    if (line[i] != '\r') plain += line[i];
  }
  return char_count(plain);
}

TEST_F(TerminalDisplayTest, EveryBoxLineIsOneHundredTwoColumnsWide) {
  auto display = make(DisplayMode::Standard, 4);
  auto with_news = full_row();
  with_news.has_breaking_news = true;
  with_news.breaking_news_keywords = {"FDA", "MERGER", "SPLIT"};
  display.add_alert(full_row());
  display.add_alert(bare_row("XYZ", QualityTier::B));
  display.add_alert(with_news);
  out.clear();
  display.render();
  std::string_view text = out.text();
  text.remove_prefix(text.find('\n') + 1);  // the cursor move and the blank first line
  std::size_t lines = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    EXPECT_EQ(visible_width(text.substr(0, end)), 102u) << text.substr(0, end);
    text.remove_prefix(end + 1);
    ++lines;
  }
  EXPECT_EQ(lines, 2u + 8u + 1u);
}

TEST_F(TerminalDisplayTest, LongSymbolPushesTheLine) {
  auto display = make(DisplayMode::Compact, 1);
  display.add_alert(bare_row("LONGSYMBOL", QualityTier::B));
  EXPECT_NE(out.text().find(YE + "LONGSYMBOL" + RS + "    $4.00"), std::string::npos);
}

TEST_F(TerminalDisplayTest, ZeroDisplayLinesKeepsAndCountsRows) {
  auto display = make(DisplayMode::Standard, 0);
  display.add_alert(bare_row("A1", QualityTier::B));
  out.clear();
  display.render();
  EXPECT_EQ(out.text(), up(4) + LS + "\n" + TOP + HEADER + footer(1, "standard", 32, 32));
}

TEST_F(TerminalDisplayTest, ZeroMaxAlertsStillRings) {
  auto display = make(DisplayMode::Compact, 2, 0);
  display.add_alert(bare_row("TOP", QualityTier::A));
  EXPECT_TRUE(display.alerts().empty());
  ASSERT_FALSE(out.text().empty());
  EXPECT_TRUE(out.text().starts_with(ansi::BELL));
  EXPECT_NE(out.text().find(footer(0, "compact", 32, 33)), std::string::npos);
}

TEST_F(TerminalDisplayTest, KeepsNewestMaxAlerts) {
  auto display = make(DisplayMode::Compact, 5, 2);
  display.add_alert(bare_row("ONE", QualityTier::C));
  display.add_alert(bare_row("TWO", QualityTier::C));
  display.add_alert(bare_row("THREE", QualityTier::C));
  ASSERT_EQ(display.alerts().size(), 2u);
  EXPECT_EQ(display.alerts()[0].symbol, "THREE");
  EXPECT_EQ(display.alerts()[1].symbol, "TWO");
}

TEST_F(TerminalDisplayTest, TierFilterAndBell) {
  struct Case {
    const char* min_tier;
    bool audio;
    QualityTier tier;
    bool kept;
    bool bell;
  };
  const Case cases[] = {
      {"B", true, QualityTier::C, false, false}, {"B", false, QualityTier::A, true, false},
      {"b", true, QualityTier::A, true, true},   {"A", true, QualityTier::B, false, false},
      {"x", true, QualityTier::C, true, false},
  };
  for (const auto& c : cases) {
    out.clear();
    auto display = make(DisplayMode::Compact, 1, 10, c.min_tier, c.audio);
    display.add_alert(bare_row("T", c.tier));
    EXPECT_EQ(display.alerts().size(), c.kept ? 1u : 0u) << c.min_tier;
    EXPECT_EQ(out.text().empty(), !c.kept) << "nothing is drawn for a dropped row";
    EXPECT_EQ(out.text().starts_with(ansi::BELL), c.bell) << c.min_tier;
  }
}

TEST_F(TerminalDisplayTest, NewsUpdatesMatchingRowsAndDrawsOnce) {
  auto display = make(DisplayMode::Standard, 3);
  auto first = bare_row("AMD", QualityTier::B);
  first.latest_news_ts = "2025-01-01T00:00:00+00:00";
  first.news_sentiment = 0.9f;
  display.add_alert(first);
  display.add_alert(bare_row("AMD", QualityTier::B));
  display.add_alert(bare_row("INTC", QualityTier::B));
  out.clear();

  display.update_news_context("NVDA", "nothing", std::nullopt, {"X"}, 0.1f);
  EXPECT_EQ(out.writes(), 0u);

  display.update_news_context("AMD", "AMD soars", std::nullopt, {"AI", "DEAL"}, std::nullopt);
  EXPECT_EQ(out.writes(), 1u);
  for (const auto& row : display.alerts()) {
    if (row.symbol != "AMD") {
      EXPECT_FALSE(row.has_breaking_news);
      continue;
    }
    EXPECT_TRUE(row.has_breaking_news);
    EXPECT_EQ(row.news_headline, "AMD soars");
    EXPECT_EQ(row.latest_news_ts, std::nullopt);
    EXPECT_EQ(row.breaking_news_keywords, (std::vector<std::string>{"AI", "DEAL"}));
  }
  EXPECT_EQ(display.alerts()[2].news_sentiment, 0.9f) << "an absent sentiment keeps the old one";
  EXPECT_EQ(display.alerts()[1].news_sentiment, std::nullopt);

  display.update_news_context("INTC", "x", "2025-01-02T12:30:00+00:00", {}, -0.8f);
  EXPECT_EQ(display.alerts()[0].latest_news_ts, "2025-01-02T12:30:00+00:00");
  EXPECT_EQ(display.alerts()[0].news_sentiment, -0.8f);
}

TEST_F(TerminalDisplayTest, OutsideTextsCannotControlTheTerminal) {
  auto display = make(DisplayMode::Standard, 1);
  auto row = bare_row("E\x1b[2J", QualityTier::B);
  row.has_breaking_news = true;
  row.news_headline =
      "clear\x1b]0;title\x07 \xC2\x9B"
      "31m";
  row.breaking_news_keywords = {"K\r\n"};
  row.alert_type_code = U'\x1b';
  display.add_alert(row);
  const std::string text = out.text();
  EXPECT_EQ(text.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(text.find("\x1b]"), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
  EXPECT_NE(text.find(YE + "E\xEF\xBF\xBD[2J " + RS), std::string::npos) << "width is kept";
  EXPECT_NE(text.find(">> clear\xEF\xBF\xBD]0;title\xEF\xBF\xBD \xEF\xBF\xBD"
                      "31m"),
            std::string::npos);
}

TEST_F(TerminalDisplayTest, ClearErasesTheRegion) {
  auto display = make(DisplayMode::Compact, 2);
  display.clear();
  // Written out, not built from the names: the bytes of the cursor move and the erase are
  // pinned here, where the other expected frames take them from the names.
  EXPECT_EQ(out.text(), "\x1b[6A\r\x1b[K\n\x1b[K\n\x1b[K\n\x1b[K\n\x1b[K\n\x1b[K\n\x1b[6A\r");
}

}  // namespace
}  // namespace orlenta::tui
