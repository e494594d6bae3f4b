/*
 * Checks EvaluatedAlert::from_json_bytes against two readings of the same body: the quick one-pass
 * reader and the layered reader that names a precise first error. Fixture files, one per alert
 * kind, cover every field, key order, byte input, error positions in a multi-line body and every
 * single-byte damage. The Body builder then makes one-line bodies whose expected error columns are
 * derived from the text itself. read_valid asserts that the readings agree, error_of turns a
 * result into a comparable string, and check_errors drives the tables of golden messages.
 */
#include "quorbinet_types_alerts/evaluated_alert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_time/format.hpp"
#include "platform_time/rfc3339.hpp"

namespace platform::json {
// GoogleTest finds PrintTo by argument-dependent lookup, so it must sit in Error's namespace;
// failed expectations then print the error's text rather than its raw bytes.
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << error.to_string();
}
}  // namespace platform::json

namespace quorbinet::types {
namespace {

namespace json = platform::json;
using platform::time::UtcTime;
using D = AlertDetails;

// value() throws when the text does not parse, so a mistyped literal stops the test rather than
// comparing against a wrong time.
UtcTime utc(std::string_view text) {
  return platform::time::parse_rfc3339(text).value();
}

// Reads the file in binary mode so every byte, line endings included, stays as written and line
// and column positions match the file. A file that fails to open is only flagged, giving an empty
// body that then fails to read.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(ALERT_FIXTURES) + "/" + std::string(name) + ".json",
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// One fixture per alert kind, in the order of the AlertType values.
constexpr std::string_view FIXTURES[] = {"hod_break",    "lod_break",       "volume_acceleration",
                                         "top_reversal", "bottom_reversal", "squeeze"};

// The two readings of a flattened body that the entry point combines.
std::optional<EvaluatedAlert> read_one_pass(std::string_view body) {
  json::Reader reader(body);
  EvaluatedAlert out;
  // Any failure, a non-object included, becomes nullopt: the quick reader is only asked whether it
  // accepts the body, never where it fails.
  if (reader.peek_non_ws() != '{' || !json::detail::read_chain_quick(reader, out) ||
      !reader.end()) {
    return std::nullopt;
  }
  return out;
}
// Runs the layered reading alone on any body, where the entry point turns to it only for some
// bodies.
json::Result<EvaluatedAlert> read_layered(std::string_view body) {
  json::Reader reader(body);
  EvaluatedAlert out;
  // A non-object is refused here with a message that has no position, so the damage test below
  // compares only bodies that open with a brace.
  if (reader.peek_non_ws() != '{') return std::unexpected(json::Error{"not an object"});
  if (auto s = json::detail::read_flattened_exact(reader, out); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = reader.end(); !s) return std::unexpected(s.error());
  return out;
}

// A valid body: the entry point, the one pass alone and the layered reading agree. The one
// pass gives up on a few rare forms only (`one_pass` false), leaving them to the other.
EvaluatedAlert read_valid(std::string_view body, bool one_pass = true) {
  auto alert = EvaluatedAlert::from_json_bytes(body);
  EXPECT_TRUE(alert) << body << "\n" << alert.error().to_string();
  // A failed entry point gives a default record so the caller's own checks still run and report.
  if (!alert) return {};
  auto quick = read_one_pass(body);
  // Equality rather than implication: a form the quick reader newly accepts or newly refuses fails
  // here, so one_pass must be false for exactly the forms it leaves to the layered reading.
  EXPECT_EQ(quick.has_value(), one_pass) << body;
  auto layered = read_layered(body);
  EXPECT_TRUE(layered) << body << "\n" << layered.error().to_string();
  if (quick) {
    EXPECT_TRUE(*quick == *alert) << body;
  }
  if (layered) {
    EXPECT_TRUE(*layered == *alert) << body;
  }
  return *alert;
}

// A body that reads gives the word "read", so comparing it with an expected message fails and
// shows that no error came.
std::string error_of(std::string_view body) {
  auto alert = EvaluatedAlert::from_json_bytes(body);
  return alert ? "read" : alert.error().to_string();
}

// The top-level members of a valid body as raw texts ("key": value), in text order.
std::vector<std::string> members_of(std::string_view body) {
  json::Reader reader(body);
  std::vector<std::string> members;
  EXPECT_EQ(reader.peek_non_ws(), '{');
  reader.eat();
  for (;;) {
    // Commas are eaten here and next_key is told each time that its key is the first, so it never
    // looks for a separator itself.
    if (reader.peek_non_ws() == ',') reader.eat();
    reader.peek_non_ws();
    // The raw text starts after the white space peeked away, so each member begins at its opening
    // quote.
    const char* start = reader.mark().at;
    bool first = true;
    std::string_view key;
    auto more = reader.next_key(first, key);
    // The walk ends at the closing brace (false) or at a read failure; the fixtures are valid, so
    // only the first is expected.
    if (!more || !*more) break;
    EXPECT_TRUE(reader.colon() && reader.skip_value());
    // The member's text runs through the end of its value, leaving the following comma for the
    // next round.
    members.emplace_back(start, reader.mark().at);
  }
  return members;
}

// Members are joined with bare commas on one line, so a reordered body loses the fixture's layout
// but keeps every value's text.
std::string object_of(const std::vector<std::string>& members) {
  std::string out = "{";
  for (const auto& m : members) {
    if (out.size() > 1) out += ",";
    out += m;
  }
  return out + "}";
}

// ---------------------------------------------------------------------------------------------
// Realistic bodies, one per alert kind.

TEST(EvaluatedAlertFixtures, HighOfDayBreakReadsEveryFieldOfTheThreeLevels) {
  // Every field of the three levels is set, so the comparison below fails if the fixture's reading
  // leaves any one unset or altered.
  EvaluatedAlert expected;
  expected.recommendation = TradeRecommendation::Take;
  expected.confidence_score = 0.82;
  expected.total_points = 14;
  expected.historical_win_rate = 0.61;
  expected.sample_size = 212;
  expected.reasoning = {"Clean break above the high of the day", "Relative volume 4.2x",
                        "Low float"};
  expected.evaluation_latency_us = 1840;
  EnrichedAlert& e = expected.enriched;
  e.quality_tier = QualityTier::A;
  e.company_name = "Northwind Therapeutics Inc.";
  e.industry = "Biotechnology";
  e.sector = "Healthcare";
  e.avg_volume = 1850000;
  e.gap_percent = 12.4;
  e.previous_close = 3.12;
  e.session_open = 3.45;
  e.short_percent = 15.6;
  e.market_cap = 184500000.0;
  e.country = "US";
  e.float_shares = 12345678;
  e.true_hod = 3.98;
  e.watchlist_source = "gappers";
  e.is_etf = false;
  e.shortable_indicator = 1.0;
  e.shortable_shares = 250000;
  e.dollar_volume = 28400000.5;
  e.has_breaking_news = true;
  e.breaking_news_keywords = std::vector<std::string>{"FDA", "APPROVAL"};
  e.news_sentiment = 0.78f;
  e.latest_news_ts = utc("2025-03-04T13:58:00Z");
  e.news_headline = "Northwind receives FDA approval for lead candidate";
  e.is_contract_news = false;
  e.subscription_type = "premium";
  Alert& a = e.alert;
  a.symbol = "NWTX";
  a.timestamp = utc("2025-03-04T14:31:05.123Z");
  a.alert_type = AlertType::HodBreak;
  a.price = 4.05;
  a.volume = 7450000;
  a.volume_ratio = 4.2;
  a.session = TradingSession::Regular;
  // The first three HodBreak values are previous_hod, percent_above_hod and break_count, the keys
  // the tagged and positional cases below use; the rest follow in declaration order.
  a.details.value =
      D::HodBreak{3.98, 1.76, 3, utc("2025-03-04T14:31:00Z"), utc("2025-03-04T14:29:35Z"), 2.3};
  a.data_source = "polygon";

  EXPECT_TRUE(read_valid(fixture("hod_break")) == expected);
}

TEST(EvaluatedAlertFixtures, EachKindReadsItsDetails) {
  struct Case {
    std::string_view name;
    std::string_view symbol;
    AlertType type;
    QualityTier tier;
    TradeRecommendation recommendation;
    AlertDetails details;
  };
  const Case cases[] = {
      {"lod_break",
       "HFLG",
       AlertType::LodBreak,
       QualityTier::B,
       TradeRecommendation::Caution,
       {D::LodBreak{17.05, 0.76, 2, utc("2025-03-04T15:02:00Z"), std::nullopt}}},
      {"volume_acceleration",
       "QBIT",
       AlertType::VolumeAcceleration,
       QualityTier::C,
       TradeRecommendation::Pass,
       {D::VolumeAcceleration{3.4, 12000, 40800, 204000, 300, std::nullopt,
                              utc("2025-03-04T08:15:00Z")}}},
      {"top_reversal",
       "LSLR",
       AlertType::TopReversal,
       QualityTier::B,
       TradeRecommendation::Caution,
       {D::TopReversal{"high",
                       38.2,
                       10.0,
                       5,
                       {"lower_high", "volume_climax", "rsi_divergence"},
                       81.5,
                       "Top reversal after a 38% run"}}},
      {"bottom_reversal",
       "CBRM",
       AlertType::BottomReversal,
       QualityTier::A,
       TradeRecommendation::Take,
       {D::BottomReversal{"medium",
                          21.7,
                          5.0,
                          2,
                          {"higher_low", "vwap_reclaim"},
                          std::nullopt,
                          "Bottom reversal off the low of the day"}}},
      {"squeeze",
       "VDSY",
       AlertType::Squeeze,
       QualityTier::B,
       TradeRecommendation::Caution,
       {D::Squeeze{4, 42.35, -0.021, 0.018, 0.6, 41.8, 1.3, 30, "symmetrical_triangle",
                   "Squeeze nearing its apex"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = read_valid(fixture(c.name));
    EXPECT_EQ(alert.enriched.alert.symbol, c.symbol);
    EXPECT_EQ(alert.enriched.alert.alert_type, c.type);
    // alert_type and the details tag are separate keys that the reader does not match against each
    // other (see the squeeze case with lod_break details below), so this checks that the fixtures
    // keep them in step.
    EXPECT_EQ(alert.enriched.alert.details.type(), c.type);
    EXPECT_EQ(alert.enriched.quality_tier, c.tier);
    EXPECT_EQ(alert.recommendation, c.recommendation);
    // The whole variant is compared, so the right alternative must also carry the right values,
    // not only the right tag.
    EXPECT_TRUE((alert.enriched.alert.details == c.details));
  }
}

TEST(EvaluatedAlertFixtures, KeysOfTheThreeLevelsInAnyOrderGiveTheSameRecord) {
  // A fixed seed makes the shuffled orders the same on every run, so a failure can be reproduced.
  std::mt19937 order(20250304);
  for (auto name : FIXTURES) {
    SCOPED_TRACE(name);
    std::string body = fixture(name);
    EvaluatedAlert original = read_valid(body);
    auto members = members_of(body);
    // At least as many members as the minimal Body below, 13, so the keys of the three levels
    // stand side by side at the top and a shuffle mixes the levels.
    ASSERT_GE(members.size(), 13u);

    // Reversing gives one fixed order before the random ones, so a failure there does not depend
    // on the generator.
    std::reverse(members.begin(), members.end());
    EXPECT_TRUE(read_valid(object_of(members)) == original);
    for (int round = 0; round < 4; ++round) {
      std::shuffle(members.begin(), members.end(), order);
      EXPECT_TRUE(read_valid(object_of(members)) == original) << object_of(members);
    }
  }
}

TEST(EvaluatedAlertFixtures, BytesAndTextGiveTheSameResult) {
  std::string body = fixture("squeeze");
  auto bytes = std::as_bytes(std::span(body.data(), body.size()));
  // The byte overload views the same memory as characters, so both overloads must give the same
  // record.
  auto from_bytes = EvaluatedAlert::from_json_bytes(bytes);
  ASSERT_TRUE(from_bytes);
  EXPECT_TRUE(*from_bytes == read_valid(body));

  // Bytes that are not UTF-8, inside a value the layered reading buffers.
  body.replace(body.find("VDSY"), 4, "VD\xFFY");
  auto bad = EvaluatedAlert::from_json_bytes(std::as_bytes(std::span(body.data(), body.size())));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid unicode code point at line 16 column 18");
}

// A fault in a buffered value of a pretty-printed body stands at its closing brace, on its own
// line; a fault of an evaluation value stands where it was read.
TEST(EvaluatedAlertFixtures, PositionsInAMultiLineBody) {
  std::string body = fixture("hod_break");
  // The body ends with its closing brace and one newline, so the brace stands alone at column 1 of
  // its line, where the buffered faults below are placed.
  ASSERT_EQ(body.substr(body.size() - 2), "}\n");
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string text = body;
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  EXPECT_EQ(error_of(replace(R"("price": 4.05)", R"("price": "4.05")")),
            R"(invalid type: string "4.05", expected f64 at line 52 column 1)");
  EXPECT_EQ(error_of(replace(R"("break_count": 3)", R"("break_count": 3.0)")),
            "invalid type: floating point `3.0`, expected u32 at line 52 column 1");
  EXPECT_EQ(error_of(replace(R"("confidence_score": 0.82)", R"("confidence_score": "high")")),
            R"(invalid type: string "high", expected f64 at line 3 column 28)");
  EXPECT_EQ(error_of(replace(R"("total_points": 14)", R"("total_points": 14.5)")),
            "invalid type: floating point `14.5`, expected i32 at line 4 column 22");
}

// Whatever the damage, the entry point answers as the layered reading alone does: the same
// record or the same first error.
TEST(EvaluatedAlertFixtures, DamagedBodiesGiveTheLayeredReadingsAnswer) {
  const std::string body = fixture("lod_break");
  // Each insert is tried at every position: numbers beyond the f64 range, stray structure, a null,
  // a tag index one past the last variant, a repeated key and a byte that is not UTF-8; the empty
  // entry means deleting the byte there.
  const std::string_view inserts[] = {
      "",    "1e400", "{", "]", ",", "null", R"("type":6,)", R"("symbol":"X",)", R"("x":1e400,)",
      "\xff"};
  int read = 0;
  for (std::size_t at = 0; at <= body.size(); ++at) {
    for (auto insert : inserts) {
      std::string damaged = body;
      if (insert.empty()) {
        // There is no byte at the end to delete.
        if (at == body.size()) continue;
        damaged.erase(at, 1);
      } else {
        damaged.insert(at, insert);
      }
      if (damaged[0] != '{') continue;  // not an object: refused before either reading
      auto entry = EvaluatedAlert::from_json_bytes(damaged);
      auto layered = read_layered(damaged);
      // When either reading fails, both must fail with the same message and position; a success on
      // one side shows as "read".
      if (!entry || !layered) {
        EXPECT_EQ(entry ? "read" : entry.error().to_string(),
                  layered ? "read" : layered.error().to_string())
            << damaged;
      } else {
        ++read;
        EXPECT_TRUE(*entry == *layered) << damaged;
      }
    }
  }
  // Some damage leaves a valid body (a byte of a number or of white space).
  EXPECT_GT(read, 0);
}

// ---------------------------------------------------------------------------------------------
// Small one-line bodies built from a minimal valid one.

class Body {
 public:
  // The 13 members a body needs to read: four evaluation keys, the tier and eight alert keys, with
  // lod_break details holding only previous_lod, percent_below_lod and break_count. Order matters:
  // set keeps a key's place, add appends and first prepends, so a test can choose which key the
  // reader meets first.
  Body() {
    members_ = {
        {"recommendation", R"("TAKE")"},
        {"confidence_score", "0.8"},
        {"reasoning", R"(["a"])"},
        {"evaluation_latency_us", "5"},
        {"quality_tier", R"("B")"},
        {"symbol", R"("ABC")"},
        {"timestamp", R"("2025-01-02T14:30:00Z")"},
        {"alert_type", R"("lod_break")"},
        {"price", "2.5"},
        {"volume", "100"},
        {"volume_ratio", "1.5"},
        {"session", R"("regular")"},
        {"details",
         R"({"type":"lod_break","previous_lod":2.6,"percent_below_lod":3.8,"break_count":1})"},
    };
  }
  // Replaces the value of `key` where it stands, or adds it at the end.
  Body& set(std::string_view key, std::string value) {
    for (auto& m : members_) {
      // Only the first member with the key changes, so with duplicates the later ones keep their
      // values.
      if (m.first == key) {
        m.second = std::move(value);
        return *this;
      }
    }
    return add(key, std::move(value));
  }
  Body& add(std::string_view key, std::string value) {
    // Appends even when the key is already present, which is how the duplicate-key cases are
    // built.
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  Body& first(std::string_view key, std::string value) {
    // Places the key before all others, so the reader meets it first in text order.
    members_.insert(members_.begin(), {std::string(key), std::move(value)});
    return *this;
  }
  template <class... Keys>
  Body& drop(Keys... keys) {
    auto one = [&](std::string_view key) {
      // Removes every member with the key; a key that is not present changes nothing.
      std::erase_if(members_, [&](const auto& m) { return m.first == key; });
    };
    (one(keys), ...);
    return *this;
  }
  // The object with `gap` around every key, colon and comma of its own.
  std::string text(std::string_view gap = "") const {
    std::string g(gap);
    std::string out = "{";
    for (const auto& [key, value] : members_) {
      if (out.size() > 1) out += ",";
      // With the default empty gap the body is one line with no spaces, such as
      // {"recommendation":"TAKE","confidence_score":0.8,...}, so error columns can be found by
      // searching the text.
      out += g + "\"" + key + "\"" + g + ":" + g + value + g;
    }
    return out + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// Golden errors: the message, and the position written out or derived from the text.
struct ErrorCase {
  std::string what;
  std::string body;
  // The message without its position, which expected_text appends.
  std::string message;
  // Where the error stands: the last byte of the first (or, with `last`, the last) occurrence
  // of `upto` in the body; empty means the body's final closing brace.
  std::string upto = {};
  bool last = false;
};

std::string expected_text(const ErrorCase& c) {
  // Without upto the column is the body's length, the 1-based column of its last byte, the closing
  // brace: for "{}" that is column 2.
  std::size_t column = c.body.size();
  if (!c.upto.empty()) {
    auto at = c.last ? c.body.rfind(c.upto) : c.body.find(c.upto);
    EXPECT_NE(at, std::string::npos) << c.what << ": " << c.upto;
    // The index just past the match equals the 1-based column of its last byte: in {"x":tru} with
    // upto "tru", find gives 5 and the column is 8, the u.
    column = at + c.upto.size();
  }
  // Bodies from Body::text are one line, so the line is always 1.
  return fmt::format("{} at line 1 column {}", c.message, column);
}

void check_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.body), expected_text(c)) << c.what << "\n" << c.body;
  }
}

TEST(EvaluatedAlertBody, MinimalBodyReads) {
  auto alert = read_valid(Body().text());
  // total_points is read with a default, so an absent key gives 0 rather than a missing-field
  // fault.
  EXPECT_EQ(alert.total_points, 0);
  EXPECT_FALSE(alert.historical_win_rate);
  EXPECT_FALSE(alert.enriched.company_name);
  EXPECT_FALSE(alert.enriched.alert.data_source);
  // The trailing LodBreak values stay empty when the details omit them.
  EXPECT_TRUE((alert.enriched.alert.details == AlertDetails{D::LodBreak{2.6, 3.8, 1, {}, {}}}));
}

// Each body holds two faults or more and must report only the one the reading meets first; the
// position comes from upto, or is the closing brace when upto is empty.
TEST(EvaluatedAlertBody, OrderOfPrecedenceOfSeveralFaults) {
  // The order these cases show: a syntax fault anywhere in the text comes first; then the
  // evaluation level, then the enrichment level, then the alert level with its details. Within a
  // level, value faults come in text order and before missing keys, which come in declaration
  // order (reasoning before evaluation_latency_us, price before session). A missing field still
  // outranks trailing characters after the closing brace.
  check_errors({
      {"empty object", "{}", "missing field `recommendation`"},
      {"the seven evaluation keys alone",
       Body()
           .drop("quality_tier", "symbol", "timestamp", "alert_type", "price", "volume",
                 "volume_ratio", "session", "details")
           .add("total_points", "3")
           .add("historical_win_rate", "0.5")
           .add("sample_size", "10")
           .text(),
       "missing field `quality_tier`"},
      {"evaluation keys and the tier",
       Body()
           .drop("symbol", "timestamp", "alert_type", "price", "volume", "volume_ratio", "session",
                 "details")
           .text(),
       "missing field `symbol`"},
      {"bad evaluation value before a missing tier",
       Body().set("confidence_score", "true").drop("quality_tier").text(),
       "invalid type: boolean `true`, expected f64", R"("confidence_score":true)"},
      {"missing evaluation key before a bad enrichment value",
       Body().drop("recommendation").first("avg_volume", R"("many")").text(),
       "missing field `recommendation`"},
      {"missing evaluation keys in their own order",
       Body().drop("evaluation_latency_us", "reasoning").text(), "missing field `reasoning`"},
      {"missing outermost key before a bad innermost value",
       Body().drop("evaluation_latency_us").set("price", R"("x")").text(),
       "missing field `evaluation_latency_us`"},
      {"the later of two evaluation faults in the text loses",
       Body()
           .first("total_points", "1.5")
           .add("sample_size", "null")
           .add("sample_size", "1")
           .text(),
       "invalid type: floating point `1.5`, expected i32", R"("total_points":1.5)"},
      {"bad enrichment value before a bad alert value",
       Body().set("volume", "1.5").add("company_name", "5").text(),
       "invalid type: integer `5`, expected a string"},
      {"enrichment faults in text order",
       Body().first("float_shares", "1.0").first("is_etf", R"("yes")").text(),
       R"(invalid type: string "yes", expected a boolean)"},
      {"missing tier before a bad alert value",
       Body().drop("quality_tier").set("price", "null").text(), "missing field `quality_tier`"},
      {"a syntax fault in a dropped value comes first",
       Body().drop("recommendation").add("x", "tru").text(), "expected ident", R"("x":tru})"},
      {"a syntax fault in an alert value before a bad evaluation value",
       Body().set("symbol", R"("A\qB")").add("confidence_score", "0.5").text(), "invalid escape",
       R"("A\q)"},
      {"alert values before alert missing fields",
       Body().drop("session").set("details", R"({"type":"lod_break"})").text(),
       "missing field `previous_lod`"},
      {"alert missing fields in their own order", Body().drop("session", "price").text(),
       "missing field `price`"},
      {"a buffered fault stands at the brace, before trailing white space",
       Body().set("price", "null").text() + " \r\n", "invalid type: null, expected f64", "}", true},
      {"a missing field before trailing characters", Body().drop("symbol").text() + " x",
       "missing field `symbol`", "}", true},
      {"trailing characters of a valid body", Body().text() + " {}", "trailing characters", " {"},
      {"a second body", Body().text() + Body().text(), "trailing characters", "}{"},
  });
}

// Evaluation duplicates stand at the repeated key, found as it is read and before any missing-key
// check; enrichment, alert and details duplicates stand at the closing brace. A first value of
// null still counts as given.
TEST(EvaluatedAlertBody, DuplicateKeysAtEachLevel) {
  // For the repeated recommendation the search text starts with a comma, which only the second
  // occurrence has, since the first follows the opening brace.
  check_errors({
      {"evaluation key, equal values", Body().add("recommendation", R"("TAKE")").text(),
       "duplicate field `recommendation`", R"(,"recommendation")"},
      {"evaluation key first given as null",
       Body().first("historical_win_rate", "null").add("historical_win_rate", "0.5").text(),
       "duplicate field `historical_win_rate`", R"("historical_win_rate")", true},
      {"evaluation duplicate before an earlier missing key",
       Body().drop("reasoning").add("evaluation_latency_us", "5").text(),
       "duplicate field `evaluation_latency_us`", R"("evaluation_latency_us")", true},
      {"enrichment key", Body().add("company_name", R"("X")").add("company_name", R"("X")").text(),
       "duplicate field `company_name`"},
      {"enrichment tier", Body().add("quality_tier", R"("B")").text(),
       "duplicate field `quality_tier`"},
      {"alert key, equal values", Body().add("symbol", R"("ABC")").text(),
       "duplicate field `symbol`"},
      {"alert details", Body().add("details", "null").text(), "duplicate field `details`"},
      {"details tag, same variant",
       Body().set("details", R"({"type":"lod_break","type":"lod_break"})").text(),
       "duplicate field `type`"},
      {"details field",
       Body()
           .set("details",
                R"({"type":"lod_break","previous_lod":1,"percent_below_lod":3.8,"break_count":1,)"
                R"("previous_lod":1})")
           .text(),
       "duplicate field `previous_lod`"},
  });
  // An unknown key given twice is no fault, at the top or inside the details.
  read_valid(Body().add("extra", "1").first("extra", R"({"a":[1,{"b":null}]})").text());
  // Unknown keys are skipped, so repeating them still reads, at the top and inside the details,
  // where keys that lod_break does not know are mixed in too.
  read_valid(Body()
                 .set("details", R"({"type":"lod_break","previous_lod":2.6,"x":1,"x":2,)"
                                 R"("percent_below_lod":3.8,"break_count":1,"rsi":"high"})")
                 .text());
}

TEST(EvaluatedAlertBody, TopLevelValueMustBeAnObject) {
  // The record name given in json_record, which every type error about the top value prints.
  constexpr std::string_view E = "expected struct EvaluatedAlert";
  struct Case {
    std::string_view body;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"[]", fmt::format("invalid type: sequence, {} at line 1 column 0", E)},
      {R"("text")", fmt::format(R"(invalid type: string "text", {} at line 1 column 6)", E)},
      {"-5", fmt::format("invalid type: integer `-5`, {} at line 1 column 2", E)},
      {"null", fmt::format("invalid type: null, {} at line 1 column 4", E)},
      {"x", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"recommendation":"TAKE",})", "trailing comma at line 1 column 26"},
      {R"({"recommendation" "TAKE"})", "expected `:` at line 1 column 19"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.body), c.error) << c.body;
  // White space after a valid body is allowed.
  read_valid(Body().text() + " \n");
}

// The expectation that a date-time field names in its type errors.
constexpr std::string_view DATE_TIME = "an RFC 3339 formatted date and time string";

// Numbers whole in value still fail a u64 field when written as floats: 1e3 becomes 1000.0, -0
// becomes -0.0, and 18446744073709551616, one past the u64 maximum, is read as the double
// 18446744073709552000.0.
TEST(EvaluatedAlertBody, EvaluationValuesStandWhereTheyWereRead) {
  auto with = [](std::string_view key, std::string value) {
    return Body().set(key, std::move(value)).text();
  };
  // Each position is the end of the searched text, mostly the bad value itself, such as
  // 2147483648, one past the i32 maximum. A number or null as the recommendation fails as a syntax
  // fault at its first byte, hence ":0" and ":n". For sample_size, set appends the key and ":1.5"
  // also appears earlier in volume_ratio, so the last occurrence is taken; the latency is set in
  // place before volume_ratio, so the first is right.
  check_errors({
      {"recommendation name", with("recommendation", R"("take")"),
       "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`", R"("take")"},
      {"recommendation number", with("recommendation", "0"), "expected value", ":0"},
      {"recommendation null", with("recommendation", "null"), "expected value", ":n"},
      {"recommendation with a value", with("recommendation", R"({"PASS":1})"),
       "invalid type: integer `1`, expected unit", R"({"PASS":1)"},
      {"recommendation named by a number", with("recommendation", "{5:null}"),
       "invalid type: integer `5`, expected variant identifier", "{5"},
      {"recommendation with two keys", with("recommendation", R"({"PASS":null,"TAKE":null})"),
       "expected value", R"({"PASS":null)"},
      {"confidence as a string", with("confidence_score", R"("12")"),
       R"(invalid type: string "12", expected f64)", R"("12")"},
      {"total points null", with("total_points", "null"), "invalid type: null, expected i32",
       ":null"},
      {"total points above i32", with("total_points", "2147483648"),
       "invalid value: integer `2147483648`, expected i32", "2147483648"},
      {"total points below i32", with("total_points", "-2147483649"),
       "invalid value: integer `-2147483649`, expected i32", "-2147483649"},
      {"sample size fraction", with("sample_size", "1.5"),
       "invalid type: floating point `1.5`, expected i32", ":1.5", true},
      {"win rate boolean", with("historical_win_rate", "false"),
       "invalid type: boolean `false`, expected f64", "false"},
      {"reasoning not a list", with("reasoning", R"("a")"),
       R"(invalid type: string "a", expected a sequence)", R"(:"a")"},
      {"reasoning null", with("reasoning", "null"), "invalid type: null, expected a sequence",
       ":null"},
      {"reasoning element", with("reasoning", R"(["a",2])"),
       "invalid type: integer `2`, expected a string", R"(["a",2)"},
      {"latency negative", with("evaluation_latency_us", "-1"),
       "invalid value: integer `-1`, expected u64", ":-1"},
      {"latency fraction", with("evaluation_latency_us", "1.5"),
       "invalid type: floating point `1.5`, expected u64", ":1.5"},
      {"latency exponent", with("evaluation_latency_us", "1e3"),
       "invalid type: floating point `1000.0`, expected u64", ":1e3"},
      {"latency minus zero", with("evaluation_latency_us", "-0"),
       "invalid type: floating point `-0.0`, expected u64", ":-0"},
      {"latency beyond u64", with("evaluation_latency_us", "18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u64",
       "18446744073709551616"},
      {"latency null", with("evaluation_latency_us", "null"), "invalid type: null, expected u64",
       ":null"},
  });
}

// In the array form of the details the first element is the tag and the rest follow the variant's
// fields: lod_break takes 5, hod_break 6 and squeeze 10. A short array names the variant, a long
// one only the count, and an empty one lacks the tag.
TEST(EvaluatedAlertBody, EnrichmentAndAlertValuesStandAtTheClosingBrace) {
  auto with = [](std::string_view key, std::string value) {
    return Body().set(key, std::move(value)).text();
  };
  auto details = [](std::string value) { return Body().set("details", std::move(value)).text(); };
  // The variant list in the order of AlertType, as every unknown-variant message prints it.
  const std::string types =
      "one of `hod_break`, `lod_break`, `volume_acceleration`, `top_reversal`, "
      "`bottom_reversal`, `squeeze`";
  // No case gives upto, so every position is the closing brace at the body's end. The tier takes a
  // name or a one-key object with a null value; alert_type and session also take an empty object
  // as that value (see AcceptedForms), yet a bare {} is refused. The details tag is resolved
  // first, so an unknown tag outranks an earlier bad field; it takes a name or an index from 0 to
  // 5, as type 2 selects volume_acceleration in the u32 case.
  check_errors({
      // The tier takes only null in its one-key form.
      {"tier null", with("quality_tier", "null"), "invalid type: null, expected string or map"},
      {"tier number", with("quality_tier", "0"),
       "invalid type: integer `0`, expected string or map"},
      {"tier name", with("quality_tier", R"("a")"),
       "unknown variant `a`, expected one of `A`, `B`, `C`"},
      {"tier with a value", with("quality_tier", R"({"B":1})"),
       "invalid type: integer `1`, expected unit"},
      {"tier with an empty object", with("quality_tier", R"({"B":{}})"),
       "invalid type: map, expected unit"},
      {"tier with two keys", with("quality_tier", R"({"A":null,"B":null})"),
       "invalid value: map, expected map with a single key"},
      // Carried fields are checked like used ones.
      {"is_etf", with("is_etf", R"("yes")"), R"(invalid type: string "yes", expected a boolean)"},
      {"float shares fraction", with("float_shares", "1.0"),
       "invalid type: floating point `1.0`, expected i64"},
      {"avg volume above i64", with("avg_volume", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"true hod", with("true_hod", "[]"), "invalid type: sequence, expected f64"},
      {"shortable shares", with("shortable_shares", "{}"), "invalid type: map, expected i64"},
      {"news sentiment", with("news_sentiment", R"("0.5")"),
       R"(invalid type: string "0.5", expected f32)"},
      {"keywords element", with("breaking_news_keywords", "[1]"),
       "invalid type: integer `1`, expected a string"},
      {"contract news", with("is_contract_news", "0"),
       "invalid type: integer `0`, expected a boolean"},
      {"watchlist source", with("watchlist_source", "true"),
       "invalid type: boolean `true`, expected a string"},
      {"reverse split date without offset", with("reverse_split_date", R"("2025-01-02")"),
       "premature end of input"},
      {"latest news as a number", with("latest_news_ts", "1735828200"),
       fmt::format("invalid type: integer `1735828200`, expected {}", DATE_TIME)},
      // Alert values.
      {"data source", with("data_source", "5"), "invalid type: integer `5`, expected a string"},
      {"session case", with("session", R"("Unknown")"),
       "unknown variant `Unknown`, expected one of `premarket`, `regular`, `afterhours`, "
       "`unknown`"},
      {"alert type case", with("alert_type", R"("HOD_BREAK")"),
       fmt::format("unknown variant `HOD_BREAK`, expected {}", types)},
      {"alert type number", with("alert_type", "2"),
       "invalid type: integer `2`, expected string or map"},
      {"alert type empty object", with("alert_type", "{}"),
       "invalid value: map, expected map with a single key"},
      {"alert type with a value", with("alert_type", R"({"squeeze":1})"),
       "invalid type: integer `1`, expected unit"},
      {"alert type with two keys", with("alert_type", R"({"squeeze":null,"lod_break":null})"),
       "invalid value: map, expected map with a single key"},
      {"volume exponent", with("volume", "1.5e6"),
       "invalid type: floating point `1500000.0`, expected i64"},
      {"price null", with("price", "null"), "invalid type: null, expected f64"},
      {"timestamp without offset", with("timestamp", R"("2025-01-02T14:30:00")"),
       "premature end of input"},
      {"timestamp out of range", with("timestamp", R"("2025-02-30T14:30:00Z")"),
       "input is out of range"},
      {"timestamp as a number", with("timestamp", "5"),
       fmt::format("invalid type: integer `5`, expected {}", DATE_TIME)},
      // Details.
      {"details null", details("null"),
       "invalid type: null, expected internally tagged enum AlertDetails"},
      {"details string", details(R"("hod_break")"),
       R"(invalid type: string "hod_break", expected internally tagged enum AlertDetails)"},
      {"details empty", details("{}"), "missing field `type`"},
      {"details without tag", details(R"({"previous_hod":"x"})"), "missing field `type`"},
      {"bad field before an unknown tag", details(R"({"previous_lod":"x","type":"nope"})"),
       fmt::format("unknown variant `nope`, expected {}", types)},
      {"tag case", details(R"({"type":"HOD_BREAK"})"),
       fmt::format("unknown variant `HOD_BREAK`, expected {}", types)},
      {"tag index too large", details(R"({"type":6})"),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"tag negative", details(R"({"type":-1})"),
       "invalid type: integer `-1`, expected variant identifier"},
      {"tag fraction", details(R"({"type":1.0})"),
       "invalid type: floating point `1.0`, expected variant identifier"},
      {"tag in the enumeration object form", details(R"({"type":{"squeeze":null}})"),
       "invalid type: map, expected variant identifier"},
      {"missing break count",
       details(R"({"type":"hod_break","previous_hod":4.5,"percent_above_hod":2.2})"),
       "missing field `break_count`"},
      {"usize negative",
       details(R"({"type":"top_reversal","tier":"A","gain_from_recent_low_pct":1,"hod":2,)"
               R"("hod_breaks":-1,"signals":[],"message":""})"),
       "invalid value: integer `-1`, expected usize"},
      {"window above u32",
       details(R"({"type":2,"acceleration_ratio":1,"early_volume_avg":1,"recent_volume_avg":1,)"
               R"("recent_volume_total":1,"window_seconds":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"volume average fraction",
       details(R"({"type":"volume_acceleration","early_volume_avg":1234.5})"),
       "invalid type: floating point `1234.5`, expected i64"},
      {"signals null",
       details(R"({"type":"bottom_reversal","tier":"","decline_from_recent_high_pct":1,)"
               R"("lod":1,"lod_breaks":1,"signals":null,"message":""})"),
       "invalid type: null, expected a sequence"},
      {"signal element", details(R"({"type":"top_reversal","signals":["a",{}]})"),
       "invalid type: map, expected a string"},
      {"squeeze shape null",
       details(R"({"type":"squeeze","apex_bars":1,"apex_price":1,"high_slope":1,"low_slope":1,)"
               R"("spread_pct":1,"vwap":1,"apex_vs_vwap_pct":1,"candles_analyzed":1,)"
               R"("shape":null,"message":""})"),
       "invalid type: null, expected a string"},
      {"positional too short", details(R"(["lod_break",5.1,1.5,2])"),
       "invalid length 3, expected struct variant AlertDetails::LodBreak with 5 elements"},
      {"positional too long", details(R"(["lod_break",5.1,1.5,2,null,null,7])"),
       "invalid length 6, expected 5 elements in sequence"},
      {"positional high of day too short", details(R"(["hod_break",1,2,3])"),
       "invalid length 3, expected struct variant AlertDetails::HodBreak with 6 elements"},
      {"positional squeeze too long", details(R"([5,1,1,1,1,1,1,1,1,"s","m",null])"),
       "invalid length 11, expected 10 elements in sequence"},
      {"positional empty", details("[]"), "missing field `type`"},
  });
}

// `levels` nested arrays and objects, alternating from an array outward.
std::string nested(int levels) {
  std::string value;
  // Built from the innermost level out, so level 0, an array, ends outermost: nested(3) gives [],
  // then {"k":[]}, then [{"k":[]}], three openers for three levels.
  for (int level = levels - 1; level >= 0; --level) {
    if (level % 2 == 0) {
      value = "[" + value + "]";
    } else {
      // The innermost object is empty because there is nothing to nest yet; every other holds its
      // inner value under the key k.
      value = value.empty() ? "{}" : R"({"k":)" + value + "}";
    }
  }
  return value;
}

TEST(EvaluatedAlertBody, NestingIsLimitedInsideDroppedKeysToo) {
  // The body object is the first of the 127 levels a body may hold.
  const std::string deepest = nested(126);
  // One level more than a dropped value may hold here: 127 plus the body object makes 128.
  const std::string too_deep = nested(127);
  // No key or value text of nested holds a bracket of its own, so counting openers gives the depth
  // exactly.
  ASSERT_EQ(std::count(deepest.begin(), deepest.end(), '[') +
                std::count(deepest.begin(), deepest.end(), '{'),
            126);

  read_valid(Body().first("dropped", deepest).text());
  // Repeating the deep key is no duplicate fault, since unknown keys are skipped, and each value
  // reads within the limit.
  read_valid(Body().add("dropped", deepest).add("dropped", deepest).text());

  // The fault stands at the bracket that opens the 128th level.
  auto at_bracket = [](const std::string& body, std::size_t value_at, int depth = 1) {
    // Starts at the value's first byte with depth already counting the levels around it and counts
    // only openers; nested opens every level before any closes, so no closer lowers the depth
    // first. Adding 1 turns the 0-based index into the 1-based column reported.
    std::size_t column = value_at;
    for (; column < body.size(); ++column) {
      if (body[column] == '[' || body[column] == '{') ++depth;
      if (depth == 128) break;
    }
    return fmt::format("recursion limit exceeded at line 1 column {}", column + 1);
  };
  std::string first = Body().first("dropped", too_deep).text();
  EXPECT_EQ(error_of(first), at_bracket(first, first.find(too_deep)));
  // With recommendation missing too, the depth fault still wins, as syntax faults come before any
  // missing key.
  std::string last = Body().drop("recommendation").add("dropped", too_deep).text();
  EXPECT_EQ(error_of(last), at_bracket(last, last.find(too_deep)));

  // Inside the details the details object is one more level.
  auto details_with = [](const std::string& value) {
    return Body()
        .set("details", R"({"type":"lod_break","previous_lod":2.6,"percent_below_lod":3.8,)"
                        R"("break_count":1,"dropped":)" +
                            value + "}")
        .text();
  };
  // Body, details and 125 nested levels make 127, the most allowed; 126 nested levels make 128 and
  // fail.
  read_valid(details_with(nested(125)));
  std::string in_details = details_with(nested(126));
  // The scan starts at the dropped key with depth 2 for the body and details objects; the key's
  // text holds no bracket.
  EXPECT_EQ(error_of(in_details), at_bracket(in_details, in_details.find("\"dropped\""), 2));
}

// Dropped values are parsed like all others, so a number beyond the f64 range fails there too.
TEST(EvaluatedAlertBody, NumbersBeyondTheRangeFailInDroppedValues) {
  // 400 digits of 7 before the point make a value near 7.8e399, far past the f64 maximum near
  // 1.8e308.
  const std::string digits(400, '7');
  // Each position is the end of the number text or of its exponent; "e60" fails because 250 ones,
  // about 1.1e249, times 1e60 pass 1e308. The one pass skips dropped values without converting
  // them, so these rest on from_json_bytes rereading a text with a positive three-digit exponent,
  // leading zeros counted, or a run of 210 digits.
  check_errors({
      {"exponent", Body().add("x", "1e400").text(), "number out of range", "1e400"},
      {"negative, nested", Body().first("x", R"([{"y":-2.5E+309}])").text(), "number out of range",
       "-2.5E+309"},
      {"many digits", Body().add("x", digits + ".5").text(), "number out of range", digits + ".5"},
      {"many digits, small exponent", Body().add("x", std::string(250, '1') + "e60").text(),
       "number out of range", "e60"},
      {"exponent with leading zeros", Body().add("x", "1E+0400").text(), "number out of range",
       "E+0400"},
      {"inside the details",
       Body()
           .set("details", R"({"type":"lod_break","previous_lod":2.6,"percent_below_lod":3.8,)"
                           R"("break_count":1,"x":1e999})")
           .text(),
       "number out of range", "1e999"},
      {"in a field", Body().set("price", "1e400").text(), "number out of range", "1e400"},
  });
  // Within the range, and tiny ones, they read; a known field takes an exponent.
  auto alert = read_valid(Body()
                              .add("x", "1.7976931348623157e308")
                              .add("y", "1e-400")
                              .add("z", std::string(300, '9') + "e-300")
                              .add("w", "[12e+99,-3E07]")
                              .set("price", "2.5e1")
                              .set("company_name", R"("Unit 9e")")
                              .text());
  // A known field converts its exponent normally, so 2.5e1 gives 25. The dropped values read
  // because 1.7976931348623157e308 is the f64 maximum, 1e-400 has a minus sign that the exponent
  // check does not pass over, 12e+99 and -3E07 have two exponent digits, and 300 nines times
  // 1e-300 is near 1; the long run sends the body to the layered reading, which accepts it too.
  EXPECT_EQ(alert.enriched.alert.price, 25.0);
}

TEST(EvaluatedAlertBody, AcceptedForms) {
  struct Case {
    std::string what;
    std::string body;
    std::function<void(const EvaluatedAlert&)> check;
    // False only for a form the quick reader leaves to the layered reading; read_valid checks the
    // quick reader's answer against it.
    bool one_pass = true;
  };
  // The three HodBreak fields the tag-by-index and tag-last cases give.
  const std::string hod = R"("previous_hod":4.5,"percent_above_hod":2.2,"break_count":3)";
  const Case cases[] = {
      {"total points absent", Body().text(), [](auto& a) { EXPECT_EQ(a.total_points, 0); }},
      {"total points at its minimum", Body().set("total_points", "-2147483648").text(),
       [](auto& a) { EXPECT_EQ(a.total_points, -2147483648); }},
      {"optional evaluation values null",
       Body().set("historical_win_rate", "null").set("sample_size", "null").text(),
       [](auto& a) {
         // An explicit null gives the same empty optional as an absent key.
         EXPECT_FALSE(a.historical_win_rate);
         EXPECT_FALSE(a.sample_size);
       }},
      {"integer confidence, empty reasoning",
       Body().set("confidence_score", "1").set("reasoning", "[]").text(),
       [](auto& a) {
         // An integer literal is accepted for an f64 field, and an empty list for reasoning.
         EXPECT_EQ(a.confidence_score, 1.0);
         EXPECT_TRUE(a.reasoning.empty());
       }},
      {"latency at zero", Body().set("evaluation_latency_us", "0").text(),
       [](auto& a) { EXPECT_EQ(a.evaluation_latency_us, 0u); }},
      {"latency at the u64 maximum",
       Body().set("evaluation_latency_us", "18446744073709551615").text(),
       [](auto& a) { EXPECT_EQ(a.evaluation_latency_us, 18446744073709551615u); }},
      {"enumerations in their one-key form",
       Body()
           .set("recommendation", R"({ "PASS" : null })")
           .set("quality_tier", R"({"B":null})")
           .text(),
       [](auto& a) {
         // The one-key form with a null value, spaces included, selects the named variant.
         EXPECT_EQ(a.recommendation, TradeRecommendation::Pass);
         EXPECT_EQ(a.enriched.quality_tier, QualityTier::B);
       }},
      {"alert type and session take an empty object for null",
       Body().set("alert_type", R"({"squeeze":{}})").set("session", R"({"unknown":{}})").text(),
       [](auto& a) {
         // alert_type and session also take an empty object in place of null; the quick reader
         // does not take this form, so the case runs with one_pass false.
         EXPECT_EQ(a.enriched.alert.alert_type, AlertType::Squeeze);
         // The details keep their own lod_break tag although alert_type says squeeze, since the
         // two are not matched.
         EXPECT_EQ(a.enriched.alert.details.type(), AlertType::LodBreak);
         EXPECT_EQ(a.enriched.alert.session, TradingSession::Unknown);
       },
       false},
      {"numbers",
       Body()
           .set("market_cap", "5")
           .set("news_sentiment", "0.25")
           .set("price", "12")
           .set("volume", "-5")
           .text(),
       [](auto& a) {
         EXPECT_EQ(a.enriched.market_cap, 5.0);
         EXPECT_EQ(a.enriched.news_sentiment, 0.25f);
         EXPECT_EQ(a.enriched.alert.price, 12.0);
         // volume is signed, so -5 reads.
         EXPECT_EQ(a.enriched.alert.volume, -5);
       }},
      {"optional values null",
       Body()
           .set("news_sentiment", "null")
           .set("data_source", "null")
           .set("is_etf", "null")
           .set("reverse_split_date", "null")
           .text(),
       [](auto& a) {
         EXPECT_FALSE(a.enriched.news_sentiment);
         EXPECT_FALSE(a.enriched.alert.data_source);
         EXPECT_FALSE(a.enriched.is_etf);
         EXPECT_FALSE(a.enriched.reverse_split_date);
       }},
      {"the booleans keep false apart from absent",
       Body().set("has_breaking_news", "false").set("is_contract_news", "true").text(),
       [](auto& a) {
         EXPECT_EQ(a.enriched.has_breaking_news, false);
         EXPECT_EQ(a.enriched.is_contract_news, true);
         // is_etf was not given, so it stays absent, unlike the false given for has_breaking_news.
         EXPECT_FALSE(a.enriched.is_etf);
       }},
      {"date-times in UTC",
       Body()
           .set("timestamp", R"("2025-03-04T09:31:05.123-05:00")")
           .set("latest_news_ts", R"("2025-01-02 14:30:00Z")")
           .set("reverse_split_date", R"("2025-01-02t14:30:00.250z")")
           .text(),
       [](auto& a) {
         // The -05:00 offset is folded in: 09:31:05.123 at that offset becomes 14:31:05.123 UTC.
         EXPECT_EQ(platform::time::format_rfc3339_utc(a.enriched.alert.timestamp),
                   "2025-03-04T14:31:05.123+00:00");
         // A space in place of T is accepted.
         EXPECT_EQ(platform::time::format_rfc3339_utc(*a.enriched.latest_news_ts),
                   "2025-01-02T14:30:00+00:00");
         // Lower-case t and z are accepted and the 250 ms fraction is kept.
         EXPECT_EQ(platform::time::format_rfc3339_utc(*a.enriched.reverse_split_date),
                   "2025-01-02T14:30:00.250+00:00");
       }},
      {"escaped key and text",
       Body().drop("symbol").add(R"(sym\u0062ol)", R"("A\"B\u00e9")").text(),
       [](auto& a) { EXPECT_EQ(a.enriched.alert.symbol, "A\"B\xC3\xA9"); }},
      {"tag by index, keys of another variant ignored",
       Body().set("details", R"({"type":0,"rsi":"x","signals":5,)" + hod + "}").text(),
       [](auto& a) {
         // Tag 0 selects hod_break; rsi and signals are keys it does not read, so even the number
         // given for signals is ignored.
         EXPECT_TRUE(
             (a.enriched.alert.details == AlertDetails{D::HodBreak{4.5, 2.2, 3, {}, {}, {}}}));
       }},
      {"tag last", Body().set("details", "{" + hod + R"(,"type":"hod_break"})").text(),
       [](auto& a) {
         // The tag may come after the fields it selects.
         EXPECT_TRUE(
             (a.enriched.alert.details == AlertDetails{D::HodBreak{4.5, 2.2, 3, {}, {}, {}}}));
       }},
      {"squeeze by index with any producer tier",
       Body()
           .set("details", R"({"type":5,"apex_bars":1,"apex_price":1,"high_slope":1,)"
                           R"("low_slope":1,"spread_pct":1,"vwap":1,"apex_vs_vwap_pct":1,)"
                           R"("candles_analyzed":18446744073709551615,"shape":"","message":""})")
           .text(),
       [](auto& a) {
         auto* squeeze = std::get_if<D::Squeeze>(&a.enriched.alert.details.value);
         ASSERT_TRUE(squeeze);
         // candles_analyzed takes the u64 maximum, 18446744073709551615.
         EXPECT_EQ(squeeze->candles_analyzed, 18446744073709551615u);
       }},
      {"positional low of day", Body().set("details", R"(["lod_break",5.1,1.5,2,null])").text(),
       [](auto& a) {
         // Array form: the tag, then the five LodBreak values, the last given as null.
         EXPECT_TRUE((a.enriched.alert.details == AlertDetails{D::LodBreak{5.1, 1.5, 2, {}, {}}}));
       }},
      {"positional high of day with its trailing fields",
       Body()
           .set("details", R"([0,1,2,3,"2025-01-02T00:00:00Z","2025-01-02T00:00:01Z",1.5])")
           .text(),
       [](auto& a) {
         // Index 0 selects hod_break; the six values after it include its two date-times and its
         // final number.
         EXPECT_TRUE((a.enriched.alert.details ==
                      AlertDetails{D::HodBreak{1, 2, 3, utc("2025-01-02T00:00:00Z"),
                                               utc("2025-01-02T00:00:01Z"), 1.5}}));
       }},
      {"positional reversal",
       Body().set("details", R"(["top_reversal","",1,2,3,["x"],null,"m"])").text(),
       [](auto& a) {
         // The tag and seven values; null leaves the optional sixth value empty.
         EXPECT_TRUE((a.enriched.alert.details ==
                      AlertDetails{D::TopReversal{"", 1, 2, 3, {"x"}, std::nullopt, "m"}}));
       }},
      {"white space everywhere",
       " \r\n\t" + Body().set("recommendation", "{ \"PASS\" :\n null\t}").text(" \r\n\t") + " \n",
       [](auto& a) { EXPECT_EQ(a.recommendation, TradeRecommendation::Pass); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each body goes through read_valid with its own one_pass expectation before its check runs.
    c.check(read_valid(c.body, c.one_pass));
  }
}

}  // namespace
}  // namespace quorbinet::types
