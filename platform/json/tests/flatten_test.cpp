/*
 * Tests reading an Order whose fields are spread over three flattened levels from a single JSON
 * object. The outer level is verdict, score, points and latency, the middle level is quote, and
 * the inner level is quote.tick. Two readings are compared: a one-pass reading (read_chain_quick)
 * and the exact layered reading (read_flattened_exact), and from_json must always answer as the
 * exact reading does. The tests cover key order and unknown keys, optional fields, which fault
 * wins when several are present, where each fault is reported, duplicates, and the nesting limit.
 */
#include "platform_json/flatten.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orlenta_json_body/json_body.hpp"
#include "platform_json/json.hpp"
#include "test_records.hpp"

namespace json = platform::json;
using sample::Order;

namespace {

using Entries = orlenta::testing::JsonEntries;

// Every key of the three levels with a valid value.
const Entries COMPLETE = {
    {"verdict", R"("sell")"}, {"score", "0.5"},   {"points", "3"},       {"latency", "10"},
    {"grade", R"("SILVER")"}, {"spread", "0.25"}, {"notes", R"(["n"])"}, {"sym", R"("AB")"},
    {"side", R"("sell")"},    {"qty", "-5"},      {"venue", R"("X")"},
};

// Entries are written in the order given, and a repeated key stays repeated. The shuffle and
// duplicate tests rely on both.
std::string body(const Entries& entries) {
  return orlenta::testing::json_object(entries);
}

// The complete body with some keys replaced or added (value set) or removed (empty value).
std::string with(std::initializer_list<std::pair<std::string, std::string>> changes,
                 Entries entries = COMPLETE) {
  return orlenta::testing::json_object_with(changes, std::move(entries));
}

// Compares every field of all three levels, labelling each mismatch with the text that was read.
void expect_same(const Order& a, const Order& b, const std::string& text) {
  EXPECT_EQ(a.verdict, b.verdict) << text;
  EXPECT_EQ(a.score, b.score) << text;
  EXPECT_EQ(a.points, b.points) << text;
  EXPECT_EQ(a.latency, b.latency) << text;
  EXPECT_EQ(a.quote.grade, b.quote.grade) << text;
  EXPECT_EQ(a.quote.spread, b.quote.spread) << text;
  EXPECT_EQ(a.quote.notes, b.quote.notes) << text;
  EXPECT_EQ(a.quote.tick.sym, b.quote.tick.sym) << text;
  EXPECT_EQ(a.quote.tick.side, b.quote.tick.side) << text;
  EXPECT_EQ(a.quote.tick.qty, b.quote.tick.qty) << text;
  EXPECT_EQ(a.quote.tick.venue, b.quote.tick.venue) << text;
}

// The exact layered reading, without the one pass in front of it.
json::Result<Order> read_exact(std::string_view text) {
  json::Reader reader(text);
  Order out;
  // The exact reading starts with the reader just before an opening brace. Any other start is
  // refused here with a message that has no position.
  if (reader.peek_non_ws() != '{') return std::unexpected(json::Error{"not an object"});
  // After the object, end() must still succeed, so text following the closing brace fails this
  // reading too.
  if (auto s = json::detail::read_flattened_exact(reader, out); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = reader.end(); !s) return std::unexpected(s.error());
  return out;
}

TEST(Flatten, ReadsEveryLevelFromOneObject) {
  auto order = json::from_json<Order>(body(COMPLETE));
  ASSERT_TRUE(order.has_value()) << order.error().to_string();
  EXPECT_EQ(order->verdict, sample::Side::Sell);
  EXPECT_EQ(order->score, 0.5);
  EXPECT_EQ(order->points, 3);
  EXPECT_EQ(order->latency, 10u);
  EXPECT_EQ(order->quote.grade, sample::Grade::Silver);
  EXPECT_EQ(order->quote.spread, 0.25);
  EXPECT_EQ(order->quote.notes, (std::vector<std::string>{"n"}));
  EXPECT_EQ(order->quote.tick.sym, "AB");
  EXPECT_EQ(order->quote.tick.side, sample::Side::Sell);
  EXPECT_EQ(order->quote.tick.qty, -5);
  EXPECT_EQ(order->quote.tick.venue, "X");
}

// Every permutation of the keys, with unknown keys mixed in, must give the reference record on
// both readings.
TEST(Flatten, AnyOrderAndInterleavingGiveTheSameRecordOnBothReadings) {
  auto reference = json::from_json<Order>(body(COMPLETE));
  ASSERT_TRUE(reference.has_value());
  Entries entries = COMPLETE;
  // Two unknown `extra` keys are added: one holds nested containers and one repeats the key. Both
  // must be skipped, and repeating an unknown key is not treated as a duplicate.
  entries.emplace_back("extra", R"({"a":[1,{"b":null}]})");
  entries.emplace_back("extra", "7");
  // The fixed seed gives the same 200 orderings on every run.
  std::mt19937 shuffle(12345);
  for (int round = 0; round < 200; ++round) {
    std::shuffle(entries.begin(), entries.end(), shuffle);
    const std::string text = body(entries);
    json::Reader reader(text);
    Order quick;
    ASSERT_EQ(reader.peek_non_ws(), '{');
    // The one-pass reading must accept every well-formed permutation.
    EXPECT_TRUE(json::detail::read_chain_quick(reader, quick)) << text;
    expect_same(quick, *reference, text);
    auto exact = read_exact(text);
    ASSERT_TRUE(exact.has_value()) << text << ": " << exact.error().to_string();
    expect_same(*exact, *reference, text);
  }
}

// Damaged bodies: whenever the one pass accepts a body, the exact reading gives the same
// record; otherwise the answer is the exact reading's error.
TEST(Flatten, OnePassNeverAcceptsWhatTheExactReadingRefuses) {
  // Starting from the map form of side and a negative points value gives the random edits more
  // kinds of token to break.
  const std::string complete = with({{"side", R"({"buy":null})"}, {"points", "-7"}});
  const std::string pieces[] = {"",  "{}", "[]", "null",  "\"",          ",",
                                ":", "0",  "-",  "\\u00", "{\"buy\":{}}"};
  std::mt19937 random(777);
  int quick_accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = complete;
    // One or two edits are made. Each replaces up to three characters at a random position with
    // one piece; erase is cut short near the end of the text, and the empty piece acts as a pure
    // deletion.
    for (int edits = 1 + static_cast<int>(random() % 2); edits > 0; --edits) {
      std::size_t at = random() % text.size();
      std::size_t erase = random() % 4;
      text.replace(at, std::min(erase, text.size() - at), pieces[random() % std::size(pieces)]);
    }
    json::Reader reader(text);
    // Bodies that no longer start with a brace are skipped, because both readings under test
    // require an object.
    if (reader.peek_non_ws() != '{') continue;
    auto exact = read_exact(text);
    Order quick;
    // The one-pass result counts only if the reader also reaches the end. Whenever it does, the
    // exact reading must succeed with the same record.
    if (json::detail::read_chain_quick(reader, quick) && reader.end()) {
      ++quick_accepted;
      ASSERT_TRUE(exact.has_value()) << text << ": " << exact.error().to_string();
      expect_same(quick, *exact, text);
    }
    // from_json must agree with the exact reading in every case. On failure the errors must be
    // equal, and the error must carry a position.
    auto order = json::from_json<Order>(text);
    ASSERT_EQ(order.has_value(), exact.has_value()) << text;
    if (!order) {
      EXPECT_EQ(order.error(), exact.error()) << text;
      EXPECT_TRUE(order.error().has_position()) << text;
    }
  }
  // The threshold shows that many damaged bodies still went through the one-pass reading, so its
  // agreement check ran rather than only the fallback.
  EXPECT_GT(quick_accepted, 100);
}

TEST(Flatten, OptionalAndDefaultedFieldsOfEveryLevel) {
  // An empty value removes a key. points then defaults to 0, while a null or removed spread, notes
  // or venue becomes an empty optional.
  const std::string text = with({{"points", ""}, {"spread", "null"}, {"notes", ""}, {"venue", ""}});
  for (const auto& order : {json::from_json<Order>(text), read_exact(text)}) {
    ASSERT_TRUE(order.has_value()) << order.error().to_string();
    EXPECT_EQ(order->points, 0);
    EXPECT_FALSE(order->quote.spread.has_value());
    EXPECT_FALSE(order->quote.notes.has_value());
    EXPECT_FALSE(order->quote.tick.venue.has_value());
  }
  // The innermost level takes an empty object in place of null; the others do not.
  auto side = json::from_json<Order>(with({{"side", R"({"buy":{}})"}}));
  // tick.side accepts `{"buy":{}}` as the unit value. The middle-level grade refuses the same
  // form, as shown in FirstFaultInOrderOfPrecedence.
  ASSERT_TRUE(side.has_value()) << side.error().to_string();
  EXPECT_EQ(side->quote.tick.side, sample::Side::Buy);
}

struct FaultCase {
  std::string text;
  std::string error;
  std::string at;  // the fault stands at the end of this piece of text; empty: at the end
};

TEST(Flatten, FirstFaultInOrderOfPrecedence) {
  // Outer keys only, so the first fault is whichever missing key the precedence rules pick.
  const Entries outer = {{"verdict", R"("buy")"}, {"score", "1"}, {"latency", "0"}};
  // Order of precedence: a bad outer value (it fails where it stands), then a missing outer key,
  // then bad middle values, then a missing middle key, then inner faults. The middle and inner
  // faults are found only after the object is read, so they are reported at the end of the text.
  const FaultCase cases[] = {
      {"{}", "missing field `verdict`", ""},
      {body(outer), "missing field `grade`", ""},
      {with({{"grade", R"("GOLD")"}}, outer), "missing field `sym`", ""},
      // Outer values are read straight from the text and fail where they stand.
      {with({{"points", "null"}}), "invalid type: null, expected i32", R"("points":null)"},
      {with({{"latency", "-1"}}), "invalid value: integer `-1`, expected u64", R"("latency":-1)"},
      {with({{"latency", "-0"}}), "invalid type: floating point `-0.0`, expected u64",
       R"("latency":-0)"},
      {with({{"verdict", "0"}}), "expected value", R"("verdict":0)"},
      {with({{"verdict", R"("take")"}}), "unknown variant `take`, expected `buy` or `sell`",
       R"("verdict":"take")"},
      {with({{"verdict", R"({"buy":1})"}}), "invalid type: integer `1`, expected unit",
       R"("verdict":{"buy":1)"},
      // A bad outer value comes before a missing middle key.
      {with({{"score", R"("x")"}, {"grade", ""}}), "invalid type: string \"x\", expected f64",
       R"("score":"x")"},
      // A missing outer key comes before bad middle and inner values.
      {with({{"verdict", ""}, {"spread", R"("y")"}, {"qty", "1.5"}}), "missing field `verdict`",
       ""},
      // Middle values before inner values, whatever the text order.
      {with({{"qty", R"("q")"}, {"spread", R"("y")"}}), "invalid type: string \"y\", expected f64",
       ""},
      {with({{"qty", R"("q")"}}), "invalid type: string \"q\", expected i64", ""},
      {with({{"grade", "null"}}), "invalid type: null, expected string or map", ""},
      {with({{"grade", "0"}}), "invalid type: integer `0`, expected string or map", ""},
      {with({{"grade", R"({"GOLD":{}})"}}), "invalid type: map, expected unit", ""},
      {with({{"grade", R"({})"}}), "invalid value: map, expected map with a single key", ""},
      {with({{"grade", R"("gold")"}}),
       "unknown variant `gold`, expected one of `GOLD`, `SILVER`, `BRONZE`", ""},
      // A missing middle key comes before the inner level is read.
      {with({{"grade", ""}, {"sym", "1"}}), "missing field `grade`", ""},
      {with({{"sym", ""}, {"side", ""}}), "missing field `sym`", ""},
      {with({{"side", "2"}}), "invalid type: integer `2`, expected string or map", ""},
      {with({{"side", R"({"buy":null,"sell":null})"}}),
       "invalid value: map, expected map with a single key", ""},
      {with({{"side", R"({"buy":1})"}}), "invalid type: integer `1`, expected unit", ""},
  };
  for (const auto& c : cases) {
    auto order = json::from_json<Order>(c.text);
    ASSERT_FALSE(order.has_value()) << c.text;
    // The expected column is the 1-based column of the last character of `at`. For `"points":null`
    // that is the final `l`. With `at` empty, the column is text.size(), which is the closing
    // brace.
    const std::size_t column = c.at.empty() ? c.text.size() : c.text.find(c.at) + c.at.size();
    EXPECT_EQ(order.error(), (json::Error{c.error, 1, column})) << c.text;
  }
}

TEST(Flatten, DuplicatesAtEveryLevel) {
  const std::size_t end = body(COMPLETE).size();
  const std::pair<std::string, std::string> cases[] = {
      {"verdict", R"("sell")"}, {"grade", R"("SILVER")"}, {"sym", R"("AB")"}, {"venue", "null"}};
  for (const auto& [key, value] : cases) {
    Entries entries = COMPLETE;
    entries.emplace_back(key, value);
    const std::string text = body(entries);
    auto order = json::from_json<Order>(text);
    ASSERT_FALSE(order.has_value()) << text;
    EXPECT_EQ(order.error().message, "duplicate field `" + key + "`") << text;
    // The outer level finds its duplicate at the key itself, the others after the object.
    const std::size_t column = key == "verdict" ? end + 9 : text.size();
    EXPECT_EQ(order.error().column, column) << text;
  }
  // A missing middle key is met before the inner duplicate.
  Entries entries = COMPLETE;
  // Both a repeated inner sym and a removed grade are present. The missing middle key wins.
  entries.emplace_back("sym", R"("AB")");
  auto order = json::from_json<Order>(with({{"grade", ""}}, entries));
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().message, "missing field `grade`");
}

TEST(Flatten, WholeValueSyntaxAndNesting) {
  const std::string complete = body(COMPLETE);
  // Containers of the wrong type fail at column 0. A truncated literal such as `nul` fails at
  // column 3, where the input ends.
  const std::pair<std::string, json::Error> cases[] = {
      {"", {"EOF while parsing a value", 1, 0}},
      {"[]", {"invalid type: sequence, expected struct Order", 1, 0}},
      {R"("x")", {"invalid type: string \"x\", expected struct Order", 1, 3}},
      {"nul", {"EOF while parsing a value", 1, 3}},
      {"x", {"expected value", 1, 1}},
      {complete + "x", {"trailing characters", 1, complete.size() + 1}},
      {complete + complete, {"trailing characters", 1, complete.size() + 1}},
      {with({{"score", R"("x")"}, {"qty", "1"}}).substr(0, 30),
       {"invalid type: string \"x\", expected f64", 1, 29}},
      {with({{"deep", std::string(127, '[') + std::string(127, ']')}}),
       {"recursion limit exceeded", 1, complete.size() + 7 + 127}},
  };
  for (const auto& [text, error] : cases) {
    auto order = json::from_json<Order>(text);
    ASSERT_FALSE(order.has_value()) << text;
    EXPECT_EQ(order.error(), error) << text;
  }
  // Whitespace after the object is allowed, unlike any other trailing text.
  EXPECT_TRUE(json::from_json<Order>(complete + "\n").has_value());
  EXPECT_TRUE(
      json::from_json<Order>(with({{"deep", std::string(126, '[') + std::string(126, ']')}}))
          .has_value());
}

TEST(Flatten, FaultFoundAfterTheObjectStandsAtItsClosingBrace) {
  const std::string text =
      "{\n  \"verdict\": \"buy\", \"score\": 1, \"latency\": 2,\n  \"grade\": \"A\"\n  }\n";
  auto order = json::from_json<Order>(text);
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error(), (json::Error{"unknown variant `A`, expected one of `GOLD`, `SILVER`, "
                                        "`BRONZE`",
                                        4, 3}));
}

}  // namespace
