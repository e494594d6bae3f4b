/*
 * Checks the low-level reader and the generic parse against exact error messages and positions,
 * and checks the values it builds. Each syntax case pairs a text with the message, line and column
 * expected from json::parse. Record reads through from_json are used to check that skipped values
 * are bound by the same nesting limit and f64 range as parsed ones. Number tests drive
 * Reader::parse_number directly, comparing the chosen kind and, for floats, the bit pattern
 * against std::from_chars.
 */
#include "platform_json/reader.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform_json/json.hpp"
#include "test_records.hpp"

namespace json = platform::json;

namespace {

// Wraps inside in the given count of brackets, e.g. nested(2, "1") gives "[[1]]"; each bracket
// adds one nesting level.
std::string nested(std::size_t levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

// Column is the 1-based byte offset on the line of the last byte read when the fault is found, or
// 0 when nothing on that line was read.
struct SyntaxCase {
  std::string text;
  std::string message;
  std::size_t line;
  std::size_t column;
};

// Asserts failure first, so error() is never called on a successful result.
void expect_error(const json::Result<json::Value>& result, const SyntaxCase& c) {
  ASSERT_FALSE(result.has_value()) << c.text;
  EXPECT_EQ(result.error(), (json::Error{c.message, c.line, c.column})) << c.text;
}

TEST(Syntax, EveryTextAtItsPosition) {
  // Positions fall on the byte that reveals the fault: "[1 2]" fails at the 2 in column 4, while
  // an EOF fault sits at the end of the text. The two recursion cases put the 128th open level at
  // column 128 and at 6 + 126 = 132, behind the 6-byte prefix.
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

// Counterparts of the recursion cases: 127 levels, and 2 + 125 = 127 levels in the mixed form, are
// still accepted.
TEST(Syntax, NestingOf127LevelsIsRead) {
  EXPECT_TRUE(json::parse(nested(127)).has_value());
  EXPECT_TRUE(json::parse("[{\"a\":" + nested(125) + "}]").has_value());
}

// Skipped values (unknown keys of a record) keep the nesting allowance but name a few faults
// differently.
TEST(Syntax, SkippedValues) {
  // The last case opens 1 + 127 = 128 levels, so the fault stands on the 127th bracket at 6 + 127
  // = 133.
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
  // One level fewer than the failing case, 1 + 126 = 127, and a large but finite number under an
  // unknown key both read.
  auto point = json::from_json<sample::Point>(
      "{\"zz\":1e308,\"label\":\"a\",\"x\":1,\"tags\":[],\"deep\":" + nested(126) + "}");
  EXPECT_TRUE(point.has_value()) << point.error().to_string();
}

// A skipped number beyond the f64 range is refused as a parsed one is, at the same place:
// the end of the number, or the exponent digit that passes the 32-bit range.
TEST(Syntax, SkippedNumbersKeepTheF64Range) {
  // Each number is tried in every entry of places, so only the offset inside the number is fixed
  // here.
  struct Huge {
    std::string number;
    std::size_t consumed;  // bytes of the number read when it is refused
  };
  const std::string digits(400, '7');
  const Huge huge[] = {
      {"1e400", 5},
      {"-2.5E+309", 9},
      {"1E+0400", 7},
      {digits, 400},
      {"-" + digits + ".5", 403},
      {std::string(250, '1') + "e60", 253},
      {"0.00001e314", 11},
      {"1.797693134862315808e308", 24},  // just past the rounding edge of the largest f64
      {"17976931348623159" + std::string(292, '0'), 309},
      {"1e99999999999", 12},
  };
  // Where the skipped value stands, before and after the number.
  const std::pair<std::string, std::string> places[] = {
      {R"({"zz":)", R"(,"label":"a","x":1,"tags":[]})"},
      {R"({"label":"a","zz":[{"y":[0,)", R"(]}],"x":1,"tags":[]})"},
      {"{\"label\":\"a\",\n \"zz\": ", R"(,"x":1,"tags":[]})"},
  };
  // Both from_json and parse must report the same fault at the same place, wherever the number
  // sits.
  for (const auto& [number, consumed] : huge) {
    for (const auto& [before, after] : places) {
      const std::string text = before + number + after;
      const auto newline = before.rfind('\n');
      const std::size_t line = newline == std::string::npos ? 1 : 2;
      const std::size_t column =
          (newline == std::string::npos ? before.size() : before.size() - newline - 1) + consumed;
      const json::Error expected{"number out of range", line, column};
      auto point = json::from_json<sample::Point>(text);
      ASSERT_FALSE(point.has_value()) << text;
      EXPECT_EQ(point.error(), expected) << text;
      auto parsed = json::parse(text);
      ASSERT_FALSE(parsed.has_value()) << text;
      EXPECT_EQ(parsed.error(), expected) << text;
    }
    // The one pass of a flattened record gives up on it, leaving it to the exact reading.
    const std::string order = R"({"verdict":"buy","score":1,"latency":2,"grade":"GOLD","zz":)" +
                              number + R"(,"sym":"A","side":"buy","qty":1})";
    // The reader is positioned on the opening brace, as the quick pass needs, before
    // read_chain_quick is called.
    json::Reader reader(order);
    sample::Order quick;
    ASSERT_EQ(reader.peek_non_ws(), '{');
    // A false result here means the quick pass declined the text; from_json must then still refuse
    // it with the range message.
    EXPECT_FALSE(json::detail::read_chain_quick(reader, quick)) << order;
    auto exact = json::from_json<sample::Order>(order);
    ASSERT_FALSE(exact.has_value()) << order;
    EXPECT_EQ(exact.error().message, "number out of range") << order;
  }
  // Within the range, at its edge, or too small to matter, they are skipped.
  const std::string fine[] = {
      "1.7976931348623157e308",
      "1.7976931348623158e308",  // rounds down to the largest f64
      "17976931348623157" + std::string(292, '0'),
      "-" + std::string(308, '9'),
      std::string(300, '9') + "e-300",
      "0.001e310",
      "1e-400",
      "-1e-99999999999",
      "0e99999999999",
      "0.000E+400",
      "12",
      "-0.5",
  };
  // Each number sits inside an array under an unknown key, so it is skipped as part of a nested
  // value.
  for (const auto& number : fine) {
    const std::string text = R"({"zz":[)" + number + R"(],"label":"a","x":1,"tags":[]})";
    auto point = json::from_json<sample::Point>(text);
    EXPECT_TRUE(point.has_value()) << text << ": " << point.error().to_string();
    EXPECT_TRUE(json::parse(text).has_value()) << text;
  }
}

// value holds the expected number as a double for every kind; exact integer checks are made
// separately.
struct NumberCase {
  std::string text;
  json::Number::Kind kind;
  double value;
};

// Non-negative integers that fit in 64 bits read as unsigned, negative ones that fit read as
// signed, and anything else, including "-0" whose sign must survive, reads as floating.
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
  // The table's double cannot tell u64 max from 2^64, so the extremes are also checked as exact
  // integers.
  json::Reader exact("18446744073709551615");
  EXPECT_EQ(exact.parse_number()->unsigned_integer, 18446744073709551615ULL);
  json::Reader lowest("-9223372036854775808");
  EXPECT_EQ(lowest.parse_number()->signed_integer, INT64_MIN);
}

// Whatever shortcut a float takes, it reads as the nearest f64, as a full conversion gives it.
TEST(Numbers, FloatsAreTheNearestF64) {
  // A fixed seed keeps the 20000 rounds the same on every run.
  std::mt19937_64 random(7);
  std::vector<std::string> texts = {"9007199254740992.5",
                                    "9007199254740993e-3",
                                    "0.1e23",
                                    "4.9406564584124654e-324",
                                    "1.7976931348623157e308",
                                    "123456789012345678901234567890.5",
                                    "0.000000000000000000001",
                                    "-2.2250738585072014e-308",
                                    "8.98846567431158e307",
                                    "1e22",
                                    "1e23",
                                    "9007199254740991e22",
                                    "9007199254740991e-22"};
  for (int i = 0; i < 20000; ++i) {
    // Random digits with the point anywhere, and an exponent now and then.
    std::string digits = std::to_string(random() >> (random() % 64));
    // The point splits the digits: for "12345", point 2 gives "12.345", point 0 gives "0.12345"
    // and point 5 gives "12345.0".
    std::size_t point = random() % (digits.size() + 1);
    std::string text = (random() % 2 ? "-" : "") + digits.substr(0, point);
    if (point == 0) text += "0";
    text += "." + (point == digits.size() ? std::string("0") : digits.substr(point));
    if (random() % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    texts.push_back(text);
    // And the shortest text of a random f64.
    double value = std::bit_cast<double>(random());
    // Non-finite bit patterns have no JSON text and are dropped.
    if (std::isfinite(value)) texts.push_back(fmt::format("{}", value));
  }
  for (const auto& text : texts) {
    json::Reader reader(text);
    auto number = reader.parse_number();
    ASSERT_TRUE(number.has_value()) << text;
    // Formatted integral doubles can come out without a point or exponent and read as integers, so
    // only floating results are compared.
    if (number->kind != json::Number::Kind::floating) continue;
    double expected = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    // Texts that from_chars reports as out of range give no reference value and are left out.
    if (ec == std::errc::result_out_of_range) continue;
    // The reference must consume the whole text, or it would compare a different number.
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Comparing bit patterns also tells 0.0 from -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number->floating),
              std::bit_cast<std::uint64_t>(expected))
        << text;
  }
}

// Covers a surrogate pair escape, mixed-case hex digits, raw multi-byte UTF-8 passed through
// unchanged, and a text with no escape at all.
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

// Strings are scanned many bytes at a time: a special byte is found at every offset.
TEST(Strings, SpecialBytesAtEveryOffset) {
  // A lead of 0 to 39 bytes moves the special byte across every offset of a block, and the tail
  // length before % 7 varies what follows it.
  for (std::size_t before = 0; before < 40; ++before) {
    const std::string lead(before, 'a');
    const std::string tail(before % 7, 'b');
    auto read = [](const std::string& text) { return json::parse(text); };
    auto decoded = read("\"" + lead + "\\n" + tail + "\"");
    ASSERT_TRUE(decoded.has_value()) << before;
    EXPECT_EQ(*decoded->string(), lead + "\n" + tail);
    auto accented = read("\"" + lead + "\xc3\xa9" + tail + "\"");
    ASSERT_TRUE(accented.has_value()) << before;
    EXPECT_EQ(*accented->string(), lead + "\xc3\xa9" + tail);
    // The control byte is reported at its own column: the quote, then before bytes, so before + 2.
    auto control = read("\"" + lead + "\x01" + tail + "\"");
    ASSERT_FALSE(control.has_value());
    EXPECT_EQ(control.error(),
              (json::Error{std::string(json::syntax::CONTROL_CHARACTER), 1, before + 2}));
    // An invalid byte is reported only when the string closes, at the closing quote, which is the
    // last byte of bad.
    const std::string bad = "\"" + lead + "\xff" + tail + "\"";
    auto invalid = read(bad);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(),
              (json::Error{std::string(json::syntax::INVALID_CODE_POINT), 1, bad.size()}));
    // An unclosed string ends at its last byte, column before + 1.
    auto open = read("\"" + lead);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error(), (json::Error{std::string(json::syntax::EOF_STRING), 1, before + 1}));
  }
}

// Objects are kept as an ordered list of entries, so a repeated key yields two entries rather than
// one replacing the other.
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
