// The verdict of an alert's evaluation.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorbinet::types {

enum class TradeRecommendation : std::uint8_t { Take = 0, Caution = 1, Pass = 2 };

// Gives the upper-case wire names; reading matches them exactly, so "take" is an unknown variant.
constexpr std::string_view name(TradeRecommendation recommendation) {
  switch (recommendation) {
    case TradeRecommendation::Take:
      return "TAKE";
    case TradeRecommendation::Caution:
      return "CAUTION";
    case TradeRecommendation::Pass:
      // Pass breaks out to the return below, so every path of the function gives a name.
      break;
  }
  return "PASS";
}

}  // namespace quorbinet::types
