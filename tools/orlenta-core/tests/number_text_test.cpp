/*
 * Tests the number-to-text formatters by running tables of inputs through them and comparing the
 * exact strings. Fixed-point text rounds exact binary ties to the even digit, signs zeros and
 * infinities on request, and prints NaN unsigned. The share, market-cap and volume formatters
 * scale by K, M and B from the raw magnitude and print negative values whole.
 */
#include "orlenta_core/number_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orlenta::core {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// 1.25, 0.125, 2.5 and 3.5 are exact in binary, so they are true ties and go to the even digit.
// 999.95 rounds up and carries through every digit to 1000.0. 1e22 is exactly representable, so it
// prints in full.
TEST(NumberText, FixedRoundsTiesToEvenFromTheBinaryValue) {
  struct Case {
    double value;
    int precision;
    bool sign;
    const char* text;
  };
  const Case cases[] = {
      {1.25, 1, false, "1.2"},   {1.35, 1, false, "1.4"},  // 1.35 is just above the tie
      {0.125, 2, false, "0.12"}, {2.5, 0, false, "2"},
      {3.5, 0, false, "4"},      {999.95, 1, false, "1000.0"},
      {3.456, 2, true, "+3.46"}, {-0.0, 2, true, "-0.00"},
      {0.0, 2, true, "+0.00"},   {-1.5, 2, false, "-1.50"},
      {INF, 2, false, "inf"},    {INF, 2, true, "+inf"},
      {-INF, 1, true, "-inf"},   {NaN, 2, true, "NaN"},
      {-NaN, 0, false, "NaN"},   {1e22, 0, false, "10000000000000000000000"},
  };
  for (const auto& c : cases) {
    std::string text;
    append_fixed(text, c.value, c.precision, c.sign);
    EXPECT_EQ(text, c.text) << c.value << " precision " << c.precision;
  }
}

// The unit is picked before rounding. 999,950 is below a million, so it divides to 999.95 and
// prints as 1000K with no decimals. Millions and billions keep one decimal. Nothing is above B, so
// int64 max stays in billions.
TEST(NumberText, FloatShares) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {999, "999"},
      {1'000, "1K"},
      {999'950, "1000K"},
      {1'000'000, "1.0M"},
      {1'250'000, "1.2M"},
      {12'345'678, "12.3M"},
      {999'999'999, "1000.0M"},
      {1'000'000'000, "1.0B"},
      {-5'000'000, "-5000000"},
      {0, "0"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.9B"},
  };
  for (const auto& [shares, text] : cases)
    EXPECT_EQ(format_float(shares), text) << shares;
}

// K and M print with no decimals and B with one, so 999,999,999 reads $1000M. Positive infinity
// falls into the billions tier as $infB, while negative values, including -inf, are printed whole.
TEST(NumberText, MarketCap) {
  const std::pair<double, const char*> cases[] = {
      {999.4, "$999"},     {1'000, "$1K"},
      {999'999, "$1000K"}, {999'999'999, "$1000M"},
      {1.5e9, "$1.5B"},    {-2'000'000, "$-2000000"},
      {NaN, "$NaN"},       {INF, "$infB"},
      {-INF, "$-inf"},     {0.5, "$0"},
      {184.5e6, "$184M"},  // 184.5 ties to even
  };
  for (const auto& [dollars, text] : cases)
    EXPECT_EQ(format_market_cap(dollars), text) << dollars;
}

// Volume has no billions tier: 2.5 billion stays in millions as 2500.0M. 35,400 rounds to 35K.
TEST(NumberText, Volume) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {999, "999"},
      {1'000, "1K"},
      {1'000'000, "1.0M"},
      {2'500'000'000, "2500.0M"},
      {-1'500'000, "-1500000"},
      {35'400, "35K"},
  };
  for (const auto& [volume, text] : cases)
    EXPECT_EQ(format_volume(volume), text) << volume;
}

}  // namespace
}  // namespace orlenta::core
