#include "orlenta_core/alert_row_reader.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orlenta_core/server_message.hpp"
#include "orlenta_json_body/json_body.hpp"
#include "orlenta_zone_guard/zone_guard.hpp"
#include "platform_time/format.hpp"

namespace platform::json {
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << error.to_string();
}
}  // namespace platform::json

namespace orlenta::core {
namespace {

namespace json = platform::json;
using namespace std::chrono;
using platform::time::LocalTime;
using platform::time::UtcTime;
using quorbinet::types::AlertType;
using quorbinet::types::QualityTier;
using quorbinet::types::TradeRecommendation;

UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, 0};
}

using Entries = orlenta::testing::JsonEntries;

// The seventeen required keys with valid values.
const Entries REQUIRED = {
    {"timestamp", R"("2024-03-08T14:30:00Z")"},
    {"symbol", R"("ACME")"},
    {"alert_type", R"("hod_break")"},
    {"alert_type_code", R"("H")"},
    {"alert_type_display", R"("HOD Break")"},
    {"price", "12"},
    {"move_amount", "0.5"},
    {"move_percent", "4.25"},
    {"volume", "1500000"},
    {"volume_display", R"("1.5M")"},
    {"volume_ratio", "3.5"},
    {"tier", R"("A")"},
    {"tier_display", R"("A")"},
    {"details", R"("Lvl: $11.50")"},
    {"recommendation", R"("TAKE")"},
    {"confidence_score", "0.75"},
    {"reasoning", R"(["Clean break","Low float"])"},
};

// The other twenty-four keys, and two that are no row fields.
const Entries OPTIONAL = {
    {"type", R"("Alert")"},
    {"bar_timestamp", R"("2024-07-01T12:00:00+00:00")"},
    {"country", R"("US")"},
    {"float_display", R"x("12.3M(16%)")x"},
    {"float_shares", "12345678"},
    {"short_percent", "15.5"},
    {"reverse_split_date", R"("2024-01-05T00:00:00-05:00")"},
    {"market_cap_display", R"("$184M")"},
    {"company_name", R"("Acme Corp")"},
    {"sector", R"("Industrials")"},
    {"industry", R"("Machinery")"},
    {"data_source", R"("polygon")"},
    {"historical_win_rate", "0.5"},
    {"sample_size", "-212"},
    {"reversal_signals", R"(["double top"])"},
    {"breaking_news_keywords", R"(["FDA"])"},
    {"has_breaking_news", "true"},
    {"news_sentiment", "0.1"},
    {"latest_news_ts", R"("not parsed")"},
    {"news_headline", R"("Acme wins")"},
    {"subscription_type", R"("premium")"},
    {"break_count", "4294967295"},
    {"acceleration_ratio", "2.25"},
    {"break_velocity", "2"},
    {"move_from_close", "-10.5"},
    {"id", R"({"deep":[1,{"x":null}]})"},
};

std::string body(const Entries& entries) {
  return orlenta::testing::json_object(entries);
}

// The required keys with some keys replaced or added (value set) or removed (empty value).
std::string with(std::initializer_list<std::pair<std::string, std::string>> changes,
                 Entries entries = REQUIRED) {
  return orlenta::testing::json_object_with(changes, std::move(entries));
}

// The row as the server sends it, inside a content object, read from the text and from a
// buffered copy; both roads must agree.
json::Result<AlertRow> read_row(const std::string& text) {
  auto direct = json::from_json<AlertRowWrapper>(text);
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto buffered = json::from_value<AlertRowWrapper>(*value);
  EXPECT_EQ(direct.has_value(), buffered.has_value()) << text;
  if (!direct) {
    if (!buffered) {
      EXPECT_EQ(direct.error().message, buffered.error().message) << text;
    }
    return std::unexpected(direct.error());
  }
  if (buffered) {
    EXPECT_EQ(direct->row, buffered->row) << text;
  }
  return std::move(direct->row);
}

// Local times are read in a fixed zone five hours behind UTC in winter.
class RowReader : public ::testing::Test {
 protected:
  static AlertRow required_row() {
    AlertRow row;
    row.timestamp = LocalTime{utc(2024, 3, 8, 14, 30, 0), -5 * 3600};
    row.symbol = "ACME";
    row.alert_type = AlertType::HodBreak;
    row.alert_type_code = U'H';
    row.alert_type_display = "HOD Break";
    row.price = 12.0;
    row.move_amount = 0.5;
    row.move_percent = 4.25;
    row.volume = 1500000;
    row.volume_display = "1.5M";
    row.volume_ratio = 3.5;
    row.tier = QualityTier::A;
    row.tier_display = "A";
    row.details = "Lvl: $11.50";
    row.recommendation = TradeRecommendation::Take;
    row.confidence_score = 0.75;
    row.reasoning = {"Clean break", "Low float"};
    return row;
  }

 private:
  orlenta::testing::ZoneGuard zone_{"EST5EDT,M3.2.0,M11.1.0"};
};

TEST_F(RowReader, RequiredKeysOnly) {
  auto row = read_row(body(REQUIRED));
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  EXPECT_EQ(*row, required_row());
  EXPECT_EQ(platform::time::format_local_hms(row->timestamp), "09:30:00");
  EXPECT_FALSE(row->country.has_value());
  EXPECT_TRUE(row->reversal_signals.empty());
  EXPECT_TRUE(row->breaking_news_keywords.empty());
  EXPECT_FALSE(row->has_breaking_news);
}

TEST_F(RowReader, EveryKeyInAnyOrder) {
  AlertRow expected = required_row();
  expected.bar_timestamp = LocalTime{utc(2024, 7, 1, 12, 0, 0), -4 * 3600};
  expected.country = "US";
  expected.float_display = "12.3M(16%)";
  expected.float_shares = 12345678;
  expected.short_percent = 15.5;
  expected.reverse_split_date = utc(2024, 1, 5, 5, 0, 0);
  expected.market_cap_display = "$184M";
  expected.company_name = "Acme Corp";
  expected.sector = "Industrials";
  expected.industry = "Machinery";
  expected.data_source = "polygon";
  expected.historical_win_rate = 0.5;
  expected.sample_size = -212;
  expected.reversal_signals = {"double top"};
  expected.breaking_news_keywords = {"FDA"};
  expected.has_breaking_news = true;
  expected.news_sentiment = 0.1f;
  expected.latest_news_ts = "not parsed";
  expected.news_headline = "Acme wins";
  expected.subscription_type = "premium";
  expected.break_count = 4294967295u;
  expected.acceleration_ratio = 2.25;
  expected.break_velocity = 2.0;
  expected.move_from_close = -10.5;

  Entries all = OPTIONAL;
  all.insert(all.begin() + 3, REQUIRED.begin(), REQUIRED.end());
  Entries reversed(all.rbegin(), all.rend());
  for (const auto& entries : {all, reversed}) {
    auto row = read_row(body(entries));
    ASSERT_TRUE(row.has_value()) << row.error().to_string();
    EXPECT_EQ(*row, expected);
  }
}

TEST_F(RowReader, AcceptedValues) {
  struct Case {
    std::string text;
    void (*change)(AlertRow&);
  };
  const Case cases[] = {
      {with({{"country", "null"}, {"float_shares", "null"}, {"bar_timestamp", "null"}}),
       [](AlertRow&) {}},
      // The kind, code and tier fields are taken as they are, even when they disagree.
      {with({{"alert_type", R"("lod_break")"}}),
       [](AlertRow& r) { r.alert_type = AlertType::LodBreak; }},
      {with({{"alert_type_code", R"("\u00e9")"}}), [](AlertRow& r) { r.alert_type_code = U'é'; }},
      {with({{"alert_type_code", R"("🚀")"}}), [](AlertRow& r) { r.alert_type_code = U'🚀'; }},
      {with({{"tier", R"("C")"}}), [](AlertRow& r) { r.tier = QualityTier::C; }},
      // Enumerations as one-key objects, with null or an empty object.
      {with({{"alert_type", R"({"squeeze":null})"}}),
       [](AlertRow& r) { r.alert_type = AlertType::Squeeze; }},
      {with({{"alert_type", R"({"bottom_reversal":{}})"}}),
       [](AlertRow& r) { r.alert_type = AlertType::BottomReversal; }},
      {with({{"tier", R"({"B":{}})"}}), [](AlertRow& r) { r.tier = QualityTier::B; }},
      {with({{"recommendation", R"({"PASS":null})"}}),
       [](AlertRow& r) { r.recommendation = TradeRecommendation::Pass; }},
      // Any offset is converted to the local zone.
      {with({{"timestamp", R"("2024-03-08 16:30:00+02:00")"}}), [](AlertRow&) {}},
      {with({{"volume", "-3"}, {"price", "1e1"}}),
       [](AlertRow& r) {
         r.volume = -3;
         r.price = 10.0;
       }},
  };
  for (const auto& c : cases) {
    auto row = read_row(c.text);
    ASSERT_TRUE(row.has_value()) << c.text << ": " << row.error().to_string();
    AlertRow expected = required_row();
    c.change(expected);
    EXPECT_EQ(*row, expected) << c.text;
  }
}

TEST_F(RowReader, RefusedValues) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // Required keys are checked in field order.
      {with({{"symbol", ""}, {"price", ""}}), "missing field `symbol`"},
      {with({{"reasoning", ""}}), "missing field `reasoning`"},
      {with({{"timestamp", ""}, {"reasoning", ""}}), "missing field `timestamp`"},
      {"{}", "missing field `timestamp`"},
      // Null is none only for optional fields.
      {with({{"reasoning", "null"}}), "invalid type: null, expected a sequence"},
      {with({{"has_breaking_news", "null"}}), "invalid type: null, expected a boolean"},
      {with({{"reversal_signals", "null"}}), "invalid type: null, expected a sequence"},
      {with({{"price", "null"}}), "invalid type: null, expected f64"},
      {body([] {
         Entries e = REQUIRED;
         e.emplace_back("tier", R"("A")");
         return e;
       }()),
       "duplicate field `tier`"},
      {body([] {
         Entries e = REQUIRED;
         e.emplace_back("country", "null");
         e.emplace_back("country", "null");
         return e;
       }()),
       "duplicate field `country`"},
      // The type letter is one character.
      {with({{"alert_type_code", R"("HB")"}}),
       "invalid value: string \"HB\", expected a character"},
      {with({{"alert_type_code", R"("")"}}), "invalid value: string \"\", expected a character"},
      {with({{"alert_type_code", "72"}}), "invalid type: integer `72`, expected a character"},
      // Integer ranges and kinds.
      {with({{"sample_size", "2147483648"}}), "invalid value: integer `2147483648`, expected i32"},
      {with({{"break_count", "-1"}}), "invalid value: integer `-1`, expected u32"},
      {with({{"volume", "1.5"}}), "invalid type: floating point `1.5`, expected i64"},
      {with({{"float_shares", "5.0"}}), "invalid type: floating point `5.0`, expected i64"},
      {with({{"price", R"("12")"}}), "invalid type: string \"12\", expected f64"},
      // Enumeration forms.
      {with({{"alert_type", R"("HOD_BREAK")"}}),
       "unknown variant `HOD_BREAK`, expected one of `hod_break`, `lod_break`, "
       "`volume_acceleration`, `top_reversal`, `bottom_reversal`, `squeeze`"},
      {with({{"alert_type", "{}"}}), "invalid value: map, expected map with a single key"},
      {with({{"alert_type", "0"}}), "invalid type: integer `0`, expected string or map"},
      {with({{"tier", R"("a")"}}), "unknown variant `a`, expected one of `A`, `B`, `C`"},
      {with({{"tier", R"({"A":1})"}}), "invalid type: integer `1`, expected unit"},
      {with({{"recommendation", R"("take")"}}),
       "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`"},
      // Date-times.
      {with({{"timestamp", R"("2024-03-08T14:30:00")"}}), "premature end of input"},
      {with({{"bar_timestamp", "1709908200"}}),
       "invalid type: integer `1709908200`, expected an RFC 3339 formatted date and time string"},
      {with({{"reverse_split_date", R"("2024-13-01T00:00:00Z")"}}), "input is out of range"},
      // Only an object is a row.
      {"[]", "invalid type: sequence, expected struct AlertRowWrapper"},
      {"null", "invalid type: null, expected struct AlertRowWrapper"},
  };
  for (const auto& c : cases) {
    auto row = read_row(c.text);
    ASSERT_FALSE(row.has_value()) << c.text;
    EXPECT_EQ(row.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace orlenta::core
