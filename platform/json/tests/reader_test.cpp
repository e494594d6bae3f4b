#include "platform_json/reader.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform_json/json.hpp"
#include "test_records.hpp"

namespace json = platform::json;

namespace {

std::string nested(std::size_t levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

struct SyntaxCase {
  std::string text;
  std::string message;
  std::size_t line;
  std::size_t column;
};

void expect_error(const json::Result<json::Value>& result, const SyntaxCase& c) {
  ASSERT_FALSE(result.has_value()) << c.text;
  EXPECT_EQ(result.error(), (json::Error{c.message, c.line, c.column})) << c.text;
}

TEST(Syntax, EveryTextAtItsPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"[1,2", "EOF while parsing a list", 1, 4},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"[\n", "EOF while parsing a list", 2, 0},
      {R"({"a":1)", "EOF while parsing an object", 1, 6},
      {R"({"a")", "EOF while parsing an object", 1, 4},
      {R"("abc)", "EOF while parsing a string", 1, 4},
      {R"({"a" 1})", "expected `:`", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
      {"[1,}", "expected value", 1, 4},
      {"x", "expected value", 1, 1},
      {"tru", "EOF while parsing a value", 1, 3},
      {"trux", "expected ident", 1, 4},
      {"nul1", "expected ident", 1, 4},
      {"fals", "EOF while parsing a value", 1, 4},
      {"{1:2}", "key must be a string", 1, 2},
      {"{,}", "key must be a string", 1, 2},
      {"[1,]", "trailing comma", 1, 4},
      {R"({"a":1,})", "trailing comma", 1, 8},
      {"1 2", "trailing characters", 1, 3},
      {"{} x", "trailing characters", 1, 4},
      {"01", "invalid number", 1, 2},
      {"-x", "invalid number", 1, 2},
      {"-", "EOF while parsing a value", 1, 1},
      {"1.x", "invalid number", 1, 3},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"1ex", "invalid number", 1, 3},
      {"1e400", "number out of range", 1, 5},
      {"[-1.5e400]", "number out of range", 1, 9},
      {R"("\x")", "invalid escape", 1, 3},
      {R"("\u12G4")", "invalid escape", 1, 6},
      {R"("\u12)", "EOF while parsing a string", 1, 5},
      {R"("\uDC00")", "lone leading surrogate in hex escape", 1, 7},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape", 1, 13},
      {R"("\uD800x")", "unexpected end of hex escape", 1, 8},
      {R"("\uD800\x")", "unexpected end of hex escape", 1, 9},
      {R"("\uD800)", "EOF while parsing a string", 1, 7},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"\xff\"", "invalid unicode code point", 1, 3},
      {"\"\xe2\x82\"", "invalid unicode code point", 1, 4},
      {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:`", 3, 7},
      {nested(128), "recursion limit exceeded", 1, 128},
      {"[{\"a\":" + nested(126) + "}]", "recursion limit exceeded", 1, 132},
  };
  for (const auto& c : cases)
    expect_error(json::parse(c.text), c);
}

TEST(Syntax, NestingOf127LevelsIsRead) {
  EXPECT_TRUE(json::parse(nested(127)).has_value());
  EXPECT_TRUE(json::parse("[{\"a\":" + nested(125) + "}]").has_value());
}

// Skipped values (unknown keys of a record) keep the nesting allowance but name a few faults
// differently, and their numbers are never converted.
TEST(Syntax, SkippedValues) {
  const SyntaxCase cases[] = {
      {R"({"zz":{"a":1,}})", "key must be a string", 1, 14},
      {R"({"zz":[1,]})", "expected value", 1, 10},
      {R"({"zz":[1 2]})", "expected `,` or `]`", 1, 10},
      {R"({"zz":{"a" 1}})", "expected `:`", 1, 12},
      {R"({"zz":-})", "invalid number", 1, 8},
      {"{\"zz\":" + nested(127) + "}", "recursion limit exceeded", 1, 133},
  };
  for (const auto& c : cases) {
    auto point = json::from_json<sample::Point>(c.text);
    ASSERT_FALSE(point.has_value()) << c.text;
    EXPECT_EQ(point.error(), (json::Error{c.message, c.line, c.column})) << c.text;
  }
  auto point = json::from_json<sample::Point>(
      "{\"zz\":1e400,\"label\":\"a\",\"x\":1,\"tags\":[],\"deep\":" + nested(126) + "}");
  EXPECT_TRUE(point.has_value()) << point.error().to_string();
}

struct NumberCase {
  std::string text;
  json::Number::Kind kind;
  double value;
};

TEST(Numbers, HeldAsU64I64OrF64) {
  using K = json::Number::Kind;
  const NumberCase cases[] = {
      {"0", K::unsigned_integer, 0},
      {"18446744073709551615", K::unsigned_integer, 18446744073709551615.0},
      {"18446744073709551616", K::floating, 18446744073709551616.0},
      {"-1", K::signed_integer, -1},
      {"-9223372036854775808", K::signed_integer, -9223372036854775808.0},
      {"-9223372036854775809", K::floating, -9223372036854775809.0},
      {"-0", K::floating, -0.0},
      {"1.5", K::floating, 1.5},
      {"1e3", K::floating, 1000},
      {"2E-2", K::floating, 0.02},
      {"1e-400", K::floating, 0},
      {"-1e-400", K::floating, -0.0},
      {"0.1", K::floating, 0.1},
  };
  for (const auto& c : cases) {
    json::Reader reader(c.text);
    auto number = reader.parse_number();
    ASSERT_TRUE(number.has_value()) << c.text;
    EXPECT_EQ(number->kind, c.kind) << c.text;
    switch (number->kind) {
      case K::unsigned_integer:
        EXPECT_EQ(static_cast<double>(number->unsigned_integer), c.value) << c.text;
        break;
      case K::signed_integer:
        EXPECT_EQ(static_cast<double>(number->signed_integer), c.value) << c.text;
        break;
      case K::floating:
        EXPECT_EQ(number->floating, c.value) << c.text;
        EXPECT_EQ(std::signbit(number->floating), std::signbit(c.value)) << c.text;
        break;
    }
  }
  json::Reader exact("18446744073709551615");
  EXPECT_EQ(exact.parse_number()->unsigned_integer, 18446744073709551615ULL);
  json::Reader lowest("-9223372036854775808");
  EXPECT_EQ(lowest.parse_number()->signed_integer, INT64_MIN);
}

TEST(Strings, EscapesAreDecoded) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("sym\u0062ol")", "symbol"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u00e9t\u00C9")", "\xc3\xa9t\xc3\x89"},
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {R"("a long text without any escape at all")", "a long text without any escape at all"},
  };
  for (const auto& [text, decoded] : cases) {
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error().to_string();
    ASSERT_NE(value->string(), nullptr);
    EXPECT_EQ(*value->string(), decoded);
  }
}

TEST(Value, KeepsObjectEntriesInOrderWithRepeatedKeys) {
  auto value = json::parse(R"({"b":1,"a":[true,null,-2,"x"],"b":{"c":2.5}})");
  ASSERT_TRUE(value.has_value());
  const auto* object = value->object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 3u);
  EXPECT_EQ((*object)[0].key, "b");
  EXPECT_EQ((*object)[1].key, "a");
  EXPECT_EQ((*object)[2].key, "b");
  const auto* array = (*object)[1].value.array();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(*(*array)[0].boolean(), true);
  EXPECT_TRUE((*array)[1].is_null());
  EXPECT_EQ(*(*array)[2].signed_integer(), -2);
  EXPECT_EQ(*(*array)[3].string(), "x");
  EXPECT_EQ(*(*object)[2].value.object()->front().value.floating(), 2.5);
}

}  // namespace
