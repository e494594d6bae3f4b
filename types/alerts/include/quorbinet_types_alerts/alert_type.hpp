// The kind of an alert.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorbinet::types {

// The order is the index of a details tag.
enum class AlertType : std::uint8_t {
  HodBreak = 0,
  LodBreak = 1,
  VolumeAcceleration = 2,
  TopReversal = 3,
  BottomReversal = 4,
  Squeeze = 5,
};

constexpr std::string_view name(AlertType type) {
  switch (type) {
    case AlertType::HodBreak:
      return "hod_break";
    case AlertType::LodBreak:
      return "lod_break";
    case AlertType::VolumeAcceleration:
      return "volume_acceleration";
    case AlertType::TopReversal:
      return "top_reversal";
    case AlertType::BottomReversal:
      return "bottom_reversal";
    case AlertType::Squeeze:
      break;
  }
  return "squeeze";
}

}  // namespace quorbinet::types
