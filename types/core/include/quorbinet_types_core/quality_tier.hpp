// The quality grade of an alert, best first.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorbinet::types {

// Compared by value: a lower value is a better tier.
enum class QualityTier : std::uint8_t { A = 0, B = 1, C = 2 };

constexpr std::string_view name(QualityTier tier) {
  switch (tier) {
    case QualityTier::A:
      return "A";
    case QualityTier::B:
      return "B";
    case QualityTier::C:
      break;
  }
  return "C";
}

}  // namespace quorbinet::types
