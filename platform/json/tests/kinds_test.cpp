/*
 * Tests each reading kind on two paths. The direct path reads straight from text with from_json
 * and the kind. The buffered path runs parse and then kind.read on the resulting Value. Both paths
 * must accept the same inputs with the same results and give the same messages, but only the
 * direct path attaches a position. Scalars, lists, optionals, converted kinds and enumerations are
 * each checked this way. Enumerations are the exception: their direct path reports some malformed
 * inputs differently.
 */
#include "platform_json/kinds.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform_json/json.hpp"
#include "test_records.hpp"

namespace json = platform::json;

namespace {

struct KindCase {
  std::string text;
  std::string error;   // empty: read
  std::size_t column;  // of the error read straight from the text (line 1)
};

// Both roads give the same message; the direct one places it at the end of the value.
template <class K>
void expect_errors(const K& kind, std::initializer_list<KindCase> cases) {
  // Every case must fail on both paths with the same message.
  for (const auto& c : cases) {
    auto direct = json::from_json<typename K::value_type>(c.text, kind);
    ASSERT_FALSE(direct.has_value()) << c.text;
    EXPECT_EQ(direct.error(), (json::Error{c.error, 1, c.column})) << c.text;
    // Each text must still parse as JSON, so these cases test kind mismatches rather than syntax
    // errors.
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    typename K::value_type out{};
    auto buffered = kind.read(*value, out);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    EXPECT_EQ(buffered.error().message, c.error) << c.text;
    EXPECT_FALSE(buffered.error().has_position()) << c.text;
  }
}

// The direct result and the value read from the buffered Value must both equal expected.
template <class K, class T>
void expect_reads(const K& kind, std::string_view text, const T& expected) {
  auto direct = json::from_json<typename K::value_type>(text, kind);
  ASSERT_TRUE(direct.has_value()) << text << ": " << direct.error().to_string();
  EXPECT_EQ(*direct, expected) << text;
  auto value = json::parse(text);
  ASSERT_TRUE(value.has_value()) << text;
  typename K::value_type out{};
  ASSERT_TRUE(kind.read(*value, out).has_value()) << text;
  EXPECT_EQ(out, expected) << text;
}

TEST(Floats, TakeAnyNumber) {
  // F64 accepts integers and exponents too. 18446744073709551615 is read as a double rather than
  // refused.
  expect_reads(json::F64, "5", 5.0);
  expect_reads(json::F64, "-3", -3.0);
  expect_reads(json::F64, "1.5e2", 150.0);
  expect_reads(json::F64, "18446744073709551615", 18446744073709551615.0);
  expect_reads(json::F32, "0.25", 0.25f);
  // A value too large for f32 becomes infinity instead of an error.
  expect_reads(json::F32, "1e39", std::numeric_limits<float>::infinity());
  expect_reads(json::F32, "-3.4028235e38", -3.4028235e38f);
  // For scalars the direct column is the end of the value: `null` gives 4, and ` true` gives 5
  // because the leading space counts. For a sequence or map the column is 0.
  expect_errors(json::F64, {
                               {"\"12\"", "invalid type: string \"12\", expected f64", 4},
                               {"null", "invalid type: null, expected f64", 4},
                               {" true", "invalid type: boolean `true`, expected f64", 5},
                               {"[1]", "invalid type: sequence, expected f64", 0},
                               {"{}", "invalid type: map, expected f64", 0},
                           });
  expect_errors(json::F32, {{"false", "invalid type: boolean `false`, expected f32", 5}});
}

TEST(Integers, TakeOnlyIntegersInRange) {
  expect_reads(json::I64, "1500000", std::int64_t{1500000});
  expect_reads(json::I64, "-5", std::int64_t{-5});
  expect_reads(json::I64, "-9223372036854775808", std::numeric_limits<std::int64_t>::min());
  expect_reads(json::I32, "-2147483648", std::numeric_limits<std::int32_t>::min());
  expect_reads(json::U32, "4294967295", std::numeric_limits<std::uint32_t>::max());
  expect_reads(json::U64, "18446744073709551615", std::numeric_limits<std::uint64_t>::max());
  expect_reads(json::U64, "0", std::uint64_t{0});
  // A number with a fraction, an exponent or the form `-0` is read as a floating point value and
  // refused as an invalid type. 9223372036854775808 still fits u64, so for i64 it is an invalid
  // value. 18446744073709551616 does not fit u64, so it arrives as a float.
  expect_errors(
      json::I64,
      {
          {"1.5e6", "invalid type: floating point `1500000.0`, expected i64", 5},
          {"5.0", "invalid type: floating point `5.0`, expected i64", 3},
          {"1e3", "invalid type: floating point `1000.0`, expected i64", 3},
          {"-0", "invalid type: floating point `-0.0`, expected i64", 2},
          {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64", 19},
          {"18446744073709551616",
           "invalid type: floating point `18446744073709552000.0`, expected i64", 20},
          {"\"7\"", "invalid type: string \"7\", expected i64", 3},
      });
  expect_errors(json::I32,
                {
                    {"2147483648", "invalid value: integer `2147483648`, expected i32", 10},
                    {"-2147483649", "invalid value: integer `-2147483649`, expected i32", 11},
                    {"null", "invalid type: null, expected i32", 4},
                });
  // A negative number given to an unsigned kind is an invalid value, not an invalid type.
  expect_errors(json::U32,
                {
                    {"-1", "invalid value: integer `-1`, expected u32", 2},
                    {"4294967296", "invalid value: integer `4294967296`, expected u32", 10},
                });
  expect_errors(json::U64, {
                               {"-1", "invalid value: integer `-1`, expected u64", 2},
                               {"1.5", "invalid type: floating point `1.5`, expected u64", 3},
                           });
  expect_errors(json::USIZE, {{"-1", "invalid value: integer `-1`, expected usize", 2}});
}

TEST(TextsAndBooleans, TakeTheirOwnKindOnly) {
  expect_reads(json::Text{}, R"("a\nb")", std::string("a\nb"));
  expect_reads(json::Boolean{}, "true", true);
  expect_reads(json::Boolean{}, "false", false);
  // Text and Boolean word their expectation as `a string` and `a boolean`, not as a type name like
  // the numeric kinds.
  expect_errors(json::Text{}, {
                                  {"5", "invalid type: integer `5`, expected a string", 1},
                                  {"null", "invalid type: null, expected a string", 4},
                              });
  expect_errors(json::Boolean{},
                {{"\"true\"", "invalid type: string \"true\", expected a boolean", 6}});
}

// The string must hold exactly one scalar value. Multibyte UTF-8 counts as one, and a
// surrogate-pair escape is combined into one.
TEST(Character, IsOneScalarValue) {
  expect_reads(json::Character{}, "\"H\"", U'H');
  expect_reads(json::Character{}, "\"\xc3\xa9\"", U'\u00e9');
  expect_reads(json::Character{}, "\"\\ud83d\\ude00\"", U'\U0001F600');
  // Two characters or an empty string are invalid values. A non-string is an invalid type.
  expect_errors(json::Character{},
                {
                    {"\"HB\"", "invalid value: string \"HB\", expected a character", 4},
                    {"\"\"", "invalid value: string \"\", expected a character", 2},
                    {"5", "invalid type: integer `5`, expected a character", 1},
                });
}

TEST(Lists, ReadEveryElement) {
  const json::List<json::Text> texts{};
  expect_reads(texts, "[]", std::vector<std::string>{});
  expect_reads(texts, R"([ "a" , "b" ])", std::vector<std::string>{"a", "b"});
  // An element error reports the element's own message at the end of that element, which is column
  // 6 for `1`.
  expect_errors(texts, {
                           {"null", "invalid type: null, expected a sequence", 4},
                           {R"(["a",1])", "invalid type: integer `1`, expected a string", 6},
                           {R"({"a":1})", "invalid type: map, expected a sequence", 0},
                       });
  // A comma directly before `]` is a syntax error at the bracket, column 6, and is checked only on
  // the direct path.
  auto trailing = json::from_json<std::vector<std::string>>(R"(["a",])", texts);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error(), (json::Error{"trailing comma", 1, 6}));
}

TEST(Optional, NullIsNone) {
  const json::Optional<decltype(json::F64)> maybe{json::F64};
  // null becomes an empty optional. Any other value is handed to the inner kind.
  expect_reads(maybe, "null", std::optional<double>{});
  expect_reads(maybe, "2", std::optional<double>{2.0});
  // A non-null mismatch gives the inner kind's message, with no mention of the optional.
  expect_errors(maybe, {{"\"2\"", "invalid type: string \"2\", expected f64", 3}});
}

// Accepts exactly one digit followed by `h`. Its error strings come back as the whole message.
std::expected<int, std::string_view> hours(std::string_view text) {
  if (text.size() != 2 || text[1] != 'h') return std::unexpected("premature end of input");
  if (text[0] < '0' || text[0] > '9') return std::unexpected("input contains invalid characters");
  return text[0] - '0';
}

TEST(Converted, FailureTextIsTheWholeMessage) {
  // The first argument is the expectation used when the JSON value is not a string. The function's
  // own error text is used as it stands when conversion fails.
  constexpr auto kind = json::converted("an RFC 3339 formatted date and time string", &hours);
  expect_reads(kind, "\"3h\"", 3);
  // The conversion error for `"xh"` is placed at column 4, the end of the string.
  expect_errors(kind,
                {
                    {"\"xh\"", "input contains invalid characters", 4},
                    {"\"3\"", "premature end of input", 3},
                    {"5",
                     "invalid type: integer `5`, expected an RFC 3339 formatted date and time "
                     "string",
                     1},
                });
}

// One enumeration input, with the expected outcome on each path. An empty message means the read
// succeeds.
struct EnumCase {
  std::string text;
  std::string direct;  // message read straight from the text; empty: reads
  std::size_t column;
  std::string buffered;  // message read from the buffered value; empty: reads
};

// Accepted forms are a name string, or a single-key map whose value is null. Spaces around the key
// and colon are allowed.
TEST(Enumeration, TwoRoadsTwoErrorForms) {
  constexpr auto grade = json::default_kind<sample::Grade>();
  const std::string unknown_silver =
      "unknown variant `silver`, expected one of `GOLD`, `SILVER`, `BRONZE`";
  const std::string single_key = "invalid value: map, expected map with a single key";
  // Anything that is neither a string nor a map makes the direct path report `expected value` at
  // its first character. The buffered path instead reports an invalid type. For maps with the
  // wrong number of keys, the direct error stands right after the first entry's value: column 2
  // for `{}`, column 12 for two entries.
  const EnumCase cases[] = {
      {R"("SILVER")", "", 0, ""},
      {R"({"BRONZE":null})", "", 0, ""},
      {R"({ "BRONZE" : null })", "", 0, ""},
      {R"("silver")", unknown_silver, 8, unknown_silver},
      {"0", "expected value", 1, "invalid type: integer `0`, expected string or map"},
      {"null", "expected value", 1, "invalid type: null, expected string or map"},
      {R"(["GOLD"])", "expected value", 1, "invalid type: sequence, expected string or map"},
      {"{}", "expected value", 2, single_key},
      {R"({"GOLD":null,"SILVER":null})", "expected value", 12, single_key},
      {R"({"GOLD":1})", "invalid type: integer `1`, expected unit", 9,
       "invalid type: integer `1`, expected unit"},
      {R"({"GOLD":{}})", "invalid type: map, expected unit", 8, "invalid type: map, expected unit"},
      {R"({"GOLDEN":null})", "unknown variant `GOLDEN`, expected one of `GOLD`, `SILVER`, `BRONZE`",
       9, "unknown variant `GOLDEN`, expected one of `GOLD`, `SILVER`, `BRONZE`"},
  };
  for (const auto& c : cases) {
    auto direct = json::from_json<sample::Grade>(c.text, grade);
    if (c.direct.empty()) {
      EXPECT_TRUE(direct.has_value()) << c.text;
    } else {
      ASSERT_FALSE(direct.has_value()) << c.text;
      EXPECT_EQ(direct.error(), (json::Error{c.direct, 1, c.column})) << c.text;
    }
    // sample::from_buffered goes through a parsed Value, so only the message is compared, not a
    // position.
    auto buffered = sample::from_buffered<sample::Grade>(c.text);
    if (c.buffered.empty()) {
      EXPECT_TRUE(buffered.has_value()) << c.text;
    } else {
      ASSERT_FALSE(buffered.has_value()) << c.text;
      EXPECT_EQ(buffered.error().message, c.buffered) << c.text;
    }
  }
  EXPECT_EQ(json::from_json<sample::Grade>(R"({"SILVER":null})", grade), sample::Grade::Silver);
  // Side's default kind has two names, so the expectation joins them with `or`.
  auto two = json::from_json<sample::Side>(R"("hold")");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message, "unknown variant `hold`, expected `buy` or `sell`");
}

TEST(Enumeration, EmptyObjectInPlaceOfNullOnlyWhereAllowedAndBuffered) {
  // accepting_empty_object lets `{}` stand in for the null unit value, and only when reading a
  // buffered Value.
  constexpr auto side = json::default_kind<sample::Side>().accepting_empty_object();
  auto value = json::parse(R"({"sell":{}})");
  ASSERT_TRUE(value.has_value());
  sample::Side out{};
  ASSERT_TRUE(side.read(*value, out).has_value());
  EXPECT_EQ(out, sample::Side::Sell);
  // Without accepting_empty_object the same buffered Value is refused.
  EXPECT_FALSE(json::default_kind<sample::Side>().read(*value, out).has_value());
  // The direct path refuses `{}` as a unit value even with accepting_empty_object set, with the
  // error at column 8.
  auto direct = json::from_json<sample::Side>(R"({"sell":{}})", side);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error(), (json::Error{"invalid type: map, expected unit", 1, 8}));
  // A map with entries is never taken as a unit, even when empty objects are accepted.
  auto nonempty = json::parse(R"({"sell":{"a":null}})");
  auto refused = side.read(*nonempty, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid type: map, expected unit");
}

}  // namespace
