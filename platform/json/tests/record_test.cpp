/*
 * Checks that records read straight from text and records read from a parsed Value agree on
 * results and on error messages. Point, Flag and std::vector<Point> are read through from_json,
 * which reports message, line and column, and through sample::from_buffered, whose messages are
 * compared while positions are checked only on the direct road. The later tests step a Reader by
 * hand to read a record inside a larger document, and probe KeyIndex lookups.
 */
#include "platform_json/record_read.hpp"

#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform_json/json.hpp"
#include "test_records.hpp"

namespace json = platform::json;
using sample::Flag;
using sample::Point;

namespace sample {
// Compares every field so EXPECT_EQ can check whole records; it lives in namespace sample so
// argument-dependent lookup finds it.
bool operator==(const Point& a, const Point& b) {
  return a.label == b.label && a.x == b.x && a.weight == b.weight && a.tags == b.tags &&
         a.hidden == b.hidden;
}
}  // namespace sample

namespace {

struct Case {
  std::string text;
  std::string error;
  std::size_t line;
  std::size_t column;
  // Empty means the buffered road must give the same message as the direct one.
  std::string buffered = {};  // the message from the buffered road when it differs
};

// The buffered road's column is not checked, since its fault comes from a Value that holds no
// positions.
void expect_both_roads(const Case& c) {
  auto direct = json::from_json<Point>(c.text);
  ASSERT_FALSE(direct.has_value()) << c.text;
  EXPECT_EQ(direct.error(), (json::Error{c.error, c.line, c.column})) << c.text;
  auto buffered = sample::from_buffered<Point>(c.text);
  ASSERT_FALSE(buffered.has_value()) << c.text;
  EXPECT_EQ(buffered.error().message, c.buffered.empty() ? c.error : c.buffered) << c.text;
}

TEST(Record, KeysInAnyOrderUnknownKeysIgnored) {
  const Point expected{"p", 2, 3, {"t"}, true};
  // Keys may come in any order, unknown keys may repeat with any value, and escapes in keys are
  // decoded before matching. The array form is positional, in declaration order.
  for (
      const char* text : {
          R"({"label":"p","x":2,"weight":3,"tags":["t"],"hidden":true})",
          R"({"hidden":true,"tags":["t"],"weight":3,"x":2,"label":"p"})",
          R"({"zz":1,"x":2,"zz":{"a":[{"b":null}]},"label":"p","tags":["t"],"hidden":true,"weight":3,"zz":"q"})",
          R"( { "l\u0061bel" : "p" , "x" : 2.0 , "weight" : 3 , "tags" : [ "t" ] , "hidden" : true } )",
          R"(["p",2,3,["t"],true])",
      }) {
    auto direct = json::from_json<Point>(text);
    ASSERT_TRUE(direct.has_value()) << text << ": " << direct.error().to_string();
    EXPECT_EQ(*direct, expected) << text;
    auto buffered = sample::from_buffered<Point>(text);
    ASSERT_TRUE(buffered.has_value()) << text << ": " << buffered.error().to_string();
    EXPECT_EQ(*buffered, expected) << text;
  }
}

// An optional member is empty both when absent and when null, a defaulted member may be absent,
// and the array form may end before the defaulted last member.
TEST(Record, AbsentAndNullBySort) {
  const Point expected{"p", 1, std::nullopt, {}, false};
  for (const char* text : {
           R"({"label":"p","x":1,"tags":[]})",
           R"({"label":"p","x":1,"tags":[],"weight":null})",
           R"(["p",1,null,[]])",
       }) {
    auto direct = json::from_json<Point>(text);
    ASSERT_TRUE(direct.has_value()) << text << ": " << direct.error().to_string();
    EXPECT_EQ(*direct, expected) << text;
    auto buffered = sample::from_buffered<Point>(text);
    ASSERT_TRUE(buffered.has_value()) << text;
    EXPECT_EQ(*buffered, expected) << text;
  }
}

TEST(Record, Faults) {
  // Missing fields are reported at the closing brace, duplicates at the repeated key before its
  // value is read, and type faults at the end of the offending value. A defaulted member still
  // refuses null. The last case differs by road: the direct reader stops at the extra element,
  // column 24, while the buffered road counts six elements.
  const Case cases[] = {
      {"{}", "missing field `label`", 1, 2},
      {R"({"x":1})", "missing field `label`", 1, 7},
      {R"({"label":"a","x":1})", "missing field `tags`", 1, 19},
      {"{\n \"x\": 1\n}", "missing field `label`", 3, 1},
      {R"({"label":"a","label":"a"})", "duplicate field `label`", 1, 20},
      {R"({"label":"a","label" :"b"})", "duplicate field `label`", 1, 21},
      {R"({"weight":null,"weight":null})", "duplicate field `weight`", 1, 23},
      {R"({"label":"p","x":1,"tags":[],"hidden":null})", "invalid type: null, expected a boolean",
       1, 42},
      {R"({"x":"1","label":5})", "invalid type: string \"1\", expected f64", 1, 8},
      {R"({"label":"p","x":1,"tags":null})", "invalid type: null, expected a sequence", 1, 30},
      {R"({"label":"p","x":1,"tags":[1]})", "invalid type: integer `1`, expected a string", 1, 28},
      {R"("x")", "invalid type: string \"x\", expected struct Point", 1, 3},
      {"5", "invalid type: integer `5`, expected struct Point", 1, 1},
      {"null", "invalid type: null, expected struct Point", 1, 4},
      {R"(["p",1.5,null])", "invalid length 3, expected struct Point with 5 elements", 1, 14},
      {R"(["p",1.5])", "invalid length 2, expected struct Point with 5 elements", 1, 9},
      {"[]", "invalid length 0, expected struct Point with 5 elements", 1, 2},
      {R"(["p","1.5",null,[]])", "invalid type: string \"1.5\", expected f64", 1, 10},
      {R"(["p",1.5,null,[],false,7])", "trailing characters", 1, 24,
       "invalid length 6, expected 5 elements in sequence"},
  };
  for (const auto& c : cases)
    expect_both_roads(c);
  // Straight from the text only: the buffered road fails already while parsing these.
  const std::pair<const char*, json::Error> direct_only[] = {
      {R"(["p",1.5,null,[],false,])", {"trailing comma", 1, 24}},
      {R"(["p",1.5,null,[],false 7])", {"trailing characters", 1, 24}},
  };
  // Here the direct road's message is not the generic parser's: "false 7" gives "trailing
  // characters", not "expected `,` or `]`".
  for (const auto& [text, error] : direct_only) {
    auto point = json::from_json<Point>(text);
    ASSERT_FALSE(point.has_value()) << text;
    EXPECT_EQ(point.error(), error) << text;
  }
}

TEST(Record, FirstFaultWins) {
  // A bad value stops reading before a later syntax fault or missing field is met.
  auto result = json::from_json<Point>(R"({"x":"1", "zz": [1 2]})");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (json::Error{"invalid type: string \"1\", expected f64", 1, 8}));
  // With the order reversed, the syntax fault inside the skipped value is met first, at the second
  // digit in column 11.
  auto syntax = json::from_json<Point>(R"({"zz": [1 2], "x":"1"})");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error(), (json::Error{"expected `,` or `]`", 1, 11}));
}

// The empty array fails at its closing bracket, column 2, while "[true]" fails at column 1.
TEST(Record, ObjectOnlyRecordEntersAnArrayBeforeRefusingIt) {
  const Case cases[] = {
      {"[true]", "invalid type: sequence, expected struct variant Note::Flag", 1, 1},
      {"[]", "invalid type: sequence, expected struct variant Note::Flag", 1, 2},
      {"{}", "missing field `on`", 1, 2},
      {R"({"on":"true"})", "invalid type: string \"true\", expected a boolean", 1, 12},
  };
  for (const auto& c : cases) {
    auto direct = json::from_json<Flag>(c.text);
    ASSERT_FALSE(direct.has_value()) << c.text;
    EXPECT_EQ(direct.error(), (json::Error{c.error, c.line, c.column})) << c.text;
    auto buffered = sample::from_buffered<Flag>(c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    EXPECT_EQ(buffered.error().message, c.error) << c.text;
  }
  // Unknown keys holding arrays and objects are skipped around the one known key.
  auto flag = json::from_json<Flag>(R"({"x":[1],"on":true,"y":{}})");
  ASSERT_TRUE(flag.has_value());
  EXPECT_TRUE(flag->on);
}

// Each element may take its own form; the positional element omits the defaulted hidden, which
// becomes false.
TEST(Record, ListOfRecordsInEitherForm) {
  auto points =
      json::from_json<std::vector<Point>>(R"([{"label":"a","x":1,"tags":[]},["b",2,4,["c"]]])");
  ASSERT_TRUE(points.has_value()) << points.error().to_string();
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ((*points)[1], (Point{"b", 2, 4, {"c"}, false}));
  // Columns count from the start of the whole text: 38 is the closing brace of the second element.
  auto bad = json::from_json<std::vector<Point>>(R"([{"label":"a","x":1,"tags":[]},{"x":2}])");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), (json::Error{"missing field `label`", 1, 38}));
}

// peek_non_ws looks at the next non-blank byte and eat consumes it; one first flag is kept across
// every next_element call of this array.
TEST(Record, ReadAtAnyPlaceOfADocument) {
  json::Reader reader(R"([7, {"label":"a","x":1,"tags":[]}])");
  ASSERT_EQ(reader.peek_non_ws(), '[');
  reader.eat();
  bool first = true;
  ASSERT_TRUE(*reader.next_element(first));
  ASSERT_TRUE(reader.skip_value().has_value());
  ASSERT_TRUE(*reader.next_element(first));
  Point point;
  // json::read starts at the reader's current place, so the record is read as the second element
  // without a separate parse.
  ASSERT_TRUE(json::read(reader, point).has_value());
  EXPECT_EQ(point.label, "a");
  // After the record the array holds no more elements, so end_array consumes the bracket and end
  // expects nothing after it.
  EXPECT_FALSE(*reader.next_element(first));
  EXPECT_TRUE(reader.end_array().has_value());
  EXPECT_TRUE(reader.end().has_value());
}

// Keys of every length up to 24 are found, and one byte changed anywhere is no key.
TEST(KeyIndex, FindsEveryLengthAndMissesEveryChangedByte) {
  // Key n has length n and byte i equal to 'a' + (i * 7 + n) % 26: n = 1 gives "b", n = 2 gives
  // "cj".
  static const std::array<std::string, 24> keys = [] {
    std::array<std::string, 24> k;
    for (std::size_t n = 1; n <= k.size(); ++n) {
      for (std::size_t i = 0; i < n; ++i)
        k[n - 1] += static_cast<char>('a' + (i * 7 + n) % 26);
    }
    return k;
  }();
  std::array<std::string_view, 24> names;
  for (std::size_t i = 0; i < keys.size(); ++i)
    names[i] = keys[i];
  // names holds views into keys, so keys must outlive the index.
  const json::KeyIndex<24> index(names);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(index.find(keys[i]), static_cast<int>(i)) << keys[i];
    for (std::size_t at = 0; at < keys[i].size(); ++at) {
      std::string changed = keys[i];
      // An underscore is never a key byte here, so each changed key must miss.
      changed[at] = '_';
      EXPECT_EQ(index.find(changed), -1) << changed;
    }
    // A key with "x" appended has the length of the next key but a different first byte, since (n
    // + 1) % 26 differs from n % 26, so it must miss too.
    EXPECT_EQ(index.find(keys[i] + "x"), -1) << keys[i];
  }
  EXPECT_EQ(index.find(""), -1);
}

}  // namespace
