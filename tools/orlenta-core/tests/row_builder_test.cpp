/*
 * Checks that an evaluated alert, loaded from a JSON fixture per payload kind, becomes the
 * expected display row. One test compares every field, and a table checks the per-kind text and
 * sign of the move. The remaining tests edit a loaded alert to reach edge cases: a type that
 * disagrees with its payload, a zero move that must stay negative, missing high-of-day inputs, and
 * optional context fields. They also check the evaluation verdict versus the neutral one from an
 * enriched-only build. All local times rely on the fixture's fixed zone.
 */
#include "orlenta_core/alert_row.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlenta_zone_guard/zone_guard.hpp"
#include "platform_time/format.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::core {
namespace {

using namespace std::chrono;
using platform::time::LocalTime;
using platform::time::UtcTime;
using quorbinet::types::AlertDetails;
using quorbinet::types::AlertType;
using quorbinet::types::EvaluatedAlert;
using quorbinet::types::QualityTier;
using quorbinet::types::TradeRecommendation;

// UTC offset in seconds for standard time, -18000, used to build the expected LocalTime values.
constexpr std::int32_t EST = -5 * 3600;

// Builds a UtcTime from calendar fields plus a nanosecond part, e.g. utc(2025, 3, 4, 14, 31, 5,
// 123000000) is 14:31:05.123 UTC.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t ns = 0) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, ns};
}

// Rows are built in a fixed zone five hours behind UTC in March.
class RowBuilder : public ::testing::Test {
 protected:
  // A realistic broker body, one per payload kind.
  static EvaluatedAlert fixture(const std::string& kind) {
    // ALERT_FIXTURES is a directory path; each kind names one JSON body in it.
    std::ifstream in(std::string(ALERT_FIXTURES) + "/" + kind + ".json");
    std::stringstream text;
    text << in.rdbuf();
    auto alert = EvaluatedAlert::from_json_bytes(text.str());
    // The streamed message is built only when the expectation fails, so error() is read only for a
    // failed parse. The default alert then lets the test go on and fail on its comparisons.
    EXPECT_TRUE(alert.has_value()) << kind << ": " << alert.error().to_string();
    return alert ? std::move(*alert) : EvaluatedAlert{};
  }

 private:
  // POSIX rule: standard time is five hours behind UTC, with daylight time from the second Sunday
  // of March to the first Sunday of November. The fixtures' March 4 falls before the switch, so
  // EST applies.
  orlenta::testing::ZoneGuard zone_{"EST5EDT,M3.2.0,M11.1.0"};
};

// Compares the whole row at once. The local-time check shows 14:31:05 UTC becomes 09:31:05 under
// the guarded zone.
TEST_F(RowBuilder, HighOfDayBreakFillsEveryField) {
  AlertRow expected;
  expected.timestamp = LocalTime{utc(2025, 3, 4, 14, 31, 5, 123000000), EST};
  expected.bar_timestamp = LocalTime{utc(2025, 3, 4, 14, 31, 0), EST};
  expected.symbol = "NWTX";
  expected.alert_type = AlertType::HodBreak;
  expected.alert_type_code = U'H';
  expected.alert_type_display = "HOD Break";
  expected.price = 4.05;
  // For a high-of-day break, the move is price minus the broken level.
  expected.move_amount = 4.05 - 3.98;
  expected.move_percent = 1.76;
  expected.volume = 7450000;
  expected.volume_display = "7.5M";
  expected.volume_ratio = 4.2;
  expected.tier = QualityTier::A;
  expected.tier_display = "A";
  expected.details = "Lvl: $3.98";
  expected.country = "US";
  // The float text joins format_float of the share count with the short percent, 15.6 rounded to
  // 16.
  expected.float_display = "12.3M(16%)";
  expected.float_shares = 12345678;
  expected.short_percent = 15.6;
  expected.market_cap_display = "$184M";  // 184.5 ties to even
  expected.company_name = "Northwind Therapeutics Inc.";
  expected.sector = "Healthcare";
  expected.industry = "Biotechnology";
  expected.data_source = "polygon";
  expected.recommendation = TradeRecommendation::Take;
  expected.confidence_score = 0.82;
  expected.historical_win_rate = 0.61;
  expected.sample_size = 212;
  expected.reasoning = {"Clean break above the high of the day", "Relative volume 4.2x",
                        "Low float"};
  expected.breaking_news_keywords = {"FDA", "APPROVAL"};
  expected.has_breaking_news = true;
  expected.news_sentiment = 0.78f;
  expected.latest_news_ts = "2025-03-04T13:58:00+00:00";
  expected.news_headline = "Northwind receives FDA approval for lead candidate";
  expected.subscription_type = "premium";
  expected.break_count = 3;
  expected.acceleration_ratio = 2.3;
  expected.break_velocity = 2.0;  // three breaks over 90 whole seconds
  // Percent change from the previous close of 3.12: (4.05 - 3.12) / 3.12 * 100.
  expected.move_from_close = (4.05 - 3.12) / 3.12 * 100.0;

  const AlertRow row = AlertRow::from_evaluated(fixture("hod_break"));
  EXPECT_EQ(row, expected);
  EXPECT_EQ(platform::time::format_local_hms(row.timestamp), "09:31:05");
}

// A low-of-day break gives a negative move, and the volume kind gives zero move. Only the break
// and volume kinds carry a bar time. Floats without short interest print without the percent
// suffix.
TEST_F(RowBuilder, OneRowPerPayloadKind) {
  struct Case {
    std::string kind;
    char32_t code;
    std::string display;
    std::string details;
    double move_amount;
    double move_percent;
    std::optional<std::string> bar_hms;
    std::vector<std::string> signals;
    std::string volume_display;
    std::optional<std::string> float_display;
    std::optional<std::string> market_cap_display;
    std::string tier_display;
  };
  const Case cases[] = {
      {"hod_break",
       U'H',
       "HOD Break",
       "Lvl: $3.98",
       4.05 - 3.98,
       1.76,
       "09:31:00",
       {},
       "7.5M",
       "12.3M(16%)",
       "$184M",
       "A"},
      {"lod_break",
       U'L',
       "LOD Break",
       "Lvl: $17.05",
       -(17.05 - 16.92),
       -0.76,
       "10:02:00",
       {},
       "2.3M",
       "98.0M",
       "$2.1B",
       "B"},
      {"volume_acceleration",
       U'V',
       "Volume Accel",
       "3.4x accel",
       0.0,
       0.0,
       "03:15:00",
       {},
       "845K",
       std::nullopt,
       std::nullopt,
       "C"},
      {"top_reversal",
       U'T',
       "Top Reversal",
       "3 signals",
       9.5 - 10.0,
       38.2,
       std::nullopt,
       {"lower_high", "volume_climax", "rsi_divergence"},
       "15.8M",
       "4.2M",
       std::nullopt,
       "B"},
      {"bottom_reversal",
       U'B',
       "Bottom Reversal",
       "2 signals",
       5.0 - 5.25,
       -21.7,
       std::nullopt,
       {"higher_low", "vwap_reclaim"},
       "3.9M",
       "61.0M(4%)",
       "$712M",
       "A"},
      {"squeeze",
       U'S',
       "Squeeze",
       "apex 4b, 0.6% spread",
       42.35 - 42.1,
       1.3,
       std::nullopt,
       {},
       "1.2M",
       "310.0M(2%)",
       "$9.8B",
       "B"},
  };
  for (const auto& c : cases) {
    const AlertRow row = AlertRow::from_evaluated(fixture(c.kind));
    EXPECT_EQ(row.alert_type_code, c.code) << c.kind;
    EXPECT_EQ(row.alert_type_display, c.display) << c.kind;
    EXPECT_EQ(row.details, c.details) << c.kind;
    EXPECT_EQ(row.move_amount, c.move_amount) << c.kind;
    EXPECT_EQ(row.move_percent, c.move_percent) << c.kind;
    EXPECT_EQ(row.bar_timestamp.has_value(), c.bar_hms.has_value()) << c.kind;
    // Formats only when both sides are present; a mismatch is already reported by the has_value
    // check above.
    if (row.bar_timestamp && c.bar_hms) {
      EXPECT_EQ(platform::time::format_local_hms(*row.bar_timestamp), *c.bar_hms) << c.kind;
    }
    EXPECT_EQ(row.reversal_signals, c.signals) << c.kind;
    EXPECT_EQ(row.volume_display, c.volume_display) << c.kind;
    EXPECT_EQ(row.float_display, c.float_display) << c.kind;
    EXPECT_EQ(row.market_cap_display, c.market_cap_display) << c.kind;
    EXPECT_EQ(row.tier_display, c.tier_display) << c.kind;
    // The high-of-day figures belong to high-of-day breaks alone.
    const bool hod = c.kind == "hod_break";
    EXPECT_EQ(row.break_count.has_value(), hod) << c.kind;
    EXPECT_EQ(row.move_from_close.has_value(), hod) << c.kind;
    EXPECT_EQ(row.break_velocity.has_value(), hod) << c.kind;
    EXPECT_EQ(row.acceleration_ratio.has_value(), hod) << c.kind;
  }
}

// Only the type field is overwritten. The code and display follow it, while details, move figures
// and the missing high-of-day figures still come from the squeeze payload.
TEST_F(RowBuilder, ThePayloadDecidesNotTheAlertType) {
  EvaluatedAlert alert = fixture("squeeze");
  alert.enriched.alert.alert_type = AlertType::HodBreak;
  const AlertRow row = AlertRow::from_evaluated(alert);
  EXPECT_EQ(row.alert_type, AlertType::HodBreak);
  EXPECT_EQ(row.alert_type_code, U'H');
  EXPECT_EQ(row.alert_type_display, "HOD Break");
  EXPECT_EQ(row.details, "apex 4b, 0.6% spread");
  EXPECT_EQ(row.move_amount, 42.35 - 42.1);
  EXPECT_EQ(row.move_percent, 1.3);
  EXPECT_FALSE(row.break_count.has_value());
}

TEST_F(RowBuilder, FlippedZerosAreNegative) {
  EvaluatedAlert alert = fixture("lod_break");
  auto& lod = std::get<AlertDetails::LodBreak>(alert.enriched.alert.details.value);
  // Setting the previous low equal to the price makes the difference zero, so the negation yields
  // -0.0.
  lod.previous_lod = alert.enriched.alert.price;
  lod.percent_below_lod = 0.0;
  const AlertRow row = AlertRow::from_evaluated(alert);
  // EXPECT_EQ treats -0.0 as equal to 0.0, so signbit is what proves the sign was flipped.
  EXPECT_EQ(row.move_amount, 0.0);
  EXPECT_TRUE(std::signbit(row.move_amount));
  EXPECT_TRUE(std::signbit(row.move_percent));
}

// With no first-break time, no acceleration ratio and a zero previous close, those derived figures
// are left unset, while the break count still passes through.
TEST_F(RowBuilder, HighOfDayFigures) {
  EvaluatedAlert alert = fixture("hod_break");
  auto& hod = std::get<AlertDetails::HodBreak>(alert.enriched.alert.details.value);
  hod.first_break_ts.reset();
  hod.acceleration_ratio.reset();
  alert.enriched.previous_close = 0.0;
  AlertRow row = AlertRow::from_evaluated(alert);
  EXPECT_FALSE(row.break_velocity.has_value());
  EXPECT_FALSE(row.acceleration_ratio.has_value());
  EXPECT_FALSE(row.move_from_close.has_value());
  EXPECT_EQ(row.break_count, 3u);

  // (11 - 10) / 10 * 100 gives exactly 10. A single break yields no velocity even when the
  // first-break time is set.
  alert.enriched.alert.price = 11.0;
  alert.enriched.previous_close = 10.0;
  hod.break_count = 1;
  hod.first_break_ts = utc(2025, 3, 4, 14, 29, 35);
  row = AlertRow::from_evaluated(alert);
  EXPECT_EQ(row.move_from_close, 10.0);
  EXPECT_FALSE(row.break_velocity.has_value());
  EXPECT_EQ(row.break_count, 1u);
}

TEST_F(RowBuilder, ContextFields) {
  EvaluatedAlert alert = fixture("volume_acceleration");
  auto& context = alert.enriched;
  // With no float in this fixture, the short percent is kept on its own rather than turned into
  // float text.
  context.short_percent = 20.0;  // without a float there is no float text
  context.latest_news_ts = utc(2025, 3, 4, 13, 58, 0, 250000000);
  context.market_cap = -2000000.0;
  context.reverse_split_date = utc(2024, 11, 5, 0, 0, 0);
  const AlertRow row = AlertRow::from_evaluated(alert);
  EXPECT_FALSE(row.float_display.has_value());
  EXPECT_FALSE(row.float_shares.has_value());
  EXPECT_EQ(row.short_percent, 20.0);
  // The news time is printed in UTC with milliseconds and a +00:00 offset.
  EXPECT_EQ(row.latest_news_ts, "2025-03-04T13:58:00.250+00:00");
  EXPECT_EQ(row.market_cap_display, "$-2000000");
  EXPECT_EQ(row.reverse_split_date, utc(2024, 11, 5, 0, 0, 0));
  EXPECT_TRUE(row.breaking_news_keywords.empty());
  EXPECT_FALSE(row.has_breaking_news);
  EXPECT_FALSE(row.news_sentiment.has_value());
  EXPECT_FALSE(row.data_source.has_value());
}

// from_enriched fills the neutral verdict: Caution, zero confidence, no history and no reasoning.
// from_evaluated takes the evaluated values, passing a negative sample size through unchanged.
TEST_F(RowBuilder, EvaluationReplacesTheNeutralVerdict) {
  const EvaluatedAlert alert = fixture("top_reversal");
  const AlertRow enriched = AlertRow::from_enriched(alert.enriched);
  EXPECT_EQ(enriched.recommendation, TradeRecommendation::Caution);
  EXPECT_EQ(enriched.confidence_score, 0.0);
  EXPECT_FALSE(enriched.historical_win_rate.has_value());
  EXPECT_FALSE(enriched.sample_size.has_value());
  EXPECT_TRUE(enriched.reasoning.empty());

  EvaluatedAlert passed = fixture("bottom_reversal");
  passed.recommendation = TradeRecommendation::Pass;
  passed.historical_win_rate = 0.4;
  passed.sample_size = -7;
  const AlertRow row = AlertRow::from_evaluated(passed);
  EXPECT_EQ(row.recommendation, TradeRecommendation::Pass);
  EXPECT_EQ(row.confidence_score, 0.69);
  EXPECT_EQ(row.historical_win_rate, 0.4);
  EXPECT_EQ(row.sample_size, -7);
  EXPECT_EQ(row.reasoning,
            (std::vector<std::string>{"Capitulation volume at the low", "Reclaimed VWAP"}));

  // Everything but the evaluation comes from the enriched alert.
  AlertRow same = AlertRow::from_enriched(passed.enriched);
  // Copying the five evaluation fields should make the rows equal, which shows nothing else
  // differs between the two builders.
  same.recommendation = row.recommendation;
  same.confidence_score = row.confidence_score;
  same.historical_win_rate = row.historical_win_rate;
  same.sample_size = row.sample_size;
  same.reasoning = row.reasoning;
  EXPECT_EQ(same, row);
}

}  // namespace
}  // namespace orlenta::core
