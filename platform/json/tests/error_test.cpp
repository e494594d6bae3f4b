/*
 * Checks the wording of error messages. It covers how describe names each kind of unexpected
 * value, how format_float writes doubles in shortest and fixed digits, what the field, variant,
 * type and length templates produce, and how an Error with a position is displayed. Each table
 * pairs an input with the exact text expected, so a change in wording fails here first.
 */
#include "platform_json/error.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace json = platform::json;
using json::Unexpected;

namespace {

// One row of the describe table: the value and the full phrase it must produce.
struct DescribeCase {
  Unexpected value;
  const char* text;
};

TEST(Describe, NamesEachKindOfValue) {
  const DescribeCase cases[] = {
      {Unexpected::null(), "null"},
      {Unexpected::of(true), "boolean `true`"},
      {Unexpected::of(false), "boolean `false`"},
      {Unexpected::of_unsigned(18446744073709551615ULL), "integer `18446744073709551615`"},
      {Unexpected::of_signed(-1), "integer `-1`"},
      {Unexpected::of_float(1.5), "floating point `1.5`"},
      {Unexpected::of_float(5.0), "floating point `5.0`"},
      {Unexpected::of_float(1e3), "floating point `1000.0`"},
      {Unexpected::of_float(-0.0), "floating point `-0.0`"},
      {Unexpected::of_float(0.1), "floating point `0.1`"},
      {Unexpected::of_float(1e-7), "floating point `0.0000001`"},
      {Unexpected::of_float(1.8446744073709552e19), "floating point `18446744073709552000.0`"},
      {Unexpected::of_float(-123.456), "floating point `-123.456`"},
      {Unexpected::of_string("12"), "string \"12\""},
      {Unexpected::of_string("a\"b\\c\n\t\r\x01\x7f"),
       "string \"a\\\"b\\\\c\\n\\t\\r\\u{1}\\u{7f}\""},
      {Unexpected::of_string(std::string_view("\0", 1)), "string \"\\0\""},
      {Unexpected::of_string("caf\xc3\xa9"), "string \"caf\xc3\xa9\""},
      {Unexpected::sequence(), "sequence"},
      {Unexpected::map(), "map"},
  };
  // The streamed text labels the failing row, because all rows run inside a single test.
  for (const auto& c : cases)
    EXPECT_EQ(json::describe(c.value), c.text) << c.text;
}

// Shortest digits must round-trip: std::stod of the formatted text gives back the same double,
// even for the smallest and largest values in the list.
TEST(FormatFloat, ShortestDigitsReadBack) {
  for (double v : {0.1, 1.0 / 3, 2.5e-300, 1.7976931348623157e308, 123456789.125}) {
    EXPECT_EQ(std::stod(json::format_float(v)), v);
  }
  // Large values are still written in full rather than with an exponent, with `.0` appended.
  EXPECT_EQ(json::format_float(1e21), "1000000000000000000000.0");
}

// Fixed notation differs from the shortest digits only for whole numbers past 2^53.
TEST(FormatFloat, FixedDigitsKeepTheWholeValue) {
  using json::FloatDigits;
  // Each row gives the shortest form and the fixed form of one double. For 1e23 the stored double
  // is not exactly 10^23, so the fixed form shows its real value, 99999999999999991611392.
  // Infinity and NaN read the same in both forms.
  const struct {
    double value;
    const char* shortest;
    const char* fixed;
  } cases[] = {
      {1.5, "1.5", "1.5"},
      {-0.0025, "-0.0025", "-0.0025"},
      {0.1, "0.1", "0.1"},
      {1e20, "100000000000000000000.0", "100000000000000000000.0"},
      {1e23, "100000000000000000000000.0", "99999999999999991611392.0"},
      {1.8446744073709552e19, "18446744073709552000.0", "18446744073709551616.0"},
      {-0.0, "-0.0", "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {std::nan(""), "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_float(c.value), c.shortest) << c.shortest;
    EXPECT_EQ(json::format_float(c.value, FloatDigits::fixed), c.fixed) << c.fixed;
    // Passing FloatDigits::fixed to Unexpected::of_float carries through to describe, which then
    // embeds the fixed text.
    EXPECT_EQ(json::describe(Unexpected::of_float(c.value, FloatDigits::fixed)),
              std::string("floating point `") + c.fixed + "`");
  }
}

TEST(Templates, FillTheirPieces) {
  const std::array<std::string_view, 1> one{"A"};
  const std::array<std::string_view, 2> two{"A", "B"};
  // unknown_variant words its expectation by count. One name is shown alone, two are joined with
  // `or`, and three or more are listed after `one of`.
  const std::array<std::string_view, 4> four{"premarket", "regular", "afterhours", "unknown"};
  const std::pair<json::Error, const char*> cases[] = {
      {json::missing_field("symbol"), "missing field `symbol`"},
      {json::duplicate_field("type"), "duplicate field `type`"},
      {json::unknown_variant("x", one), "unknown variant `x`, expected `A`"},
      {json::unknown_variant("x", two), "unknown variant `x`, expected `A` or `B`"},
      {json::unknown_variant("Unknown", four),
       "unknown variant `Unknown`, expected one of `premarket`, `regular`, `afterhours`, "
       "`unknown`"},
      {json::invalid_type(Unexpected::null(), "f64"), "invalid type: null, expected f64"},
      {json::invalid_value(Unexpected::of_signed(-1), "u32"),
       "invalid value: integer `-1`, expected u32"},
      {json::invalid_length(3, "struct X with 5 elements"),
       "invalid length 3, expected struct X with 5 elements"},
      {json::invalid_length_in_sequence(6, 5), "invalid length 6, expected 5 elements in sequence"},
      {json::invalid_length_in_sequence(2, 1), "invalid length 2, expected 1 element in sequence"},
      {json::invalid_length_of(6, "struct NewsContext", 7),
       "invalid length 6, expected struct NewsContext with 7 elements"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message, text);
    // Errors built from these templates carry no line or column; a reader adds the position later.
    EXPECT_FALSE(error.has_position());
  }
}

TEST(Error, DisplaysMessageAndPosition) {
  json::Error error{"missing field `recommendation`", 1, 2};
  EXPECT_EQ(error.to_string(), "missing field `recommendation` at line 1 column 2");
  EXPECT_EQ(fmt::format("{}", error), "missing field `recommendation` at line 1 column 2");
}

}  // namespace
