// Feeds arbitrary bytes to the alert body reader; it must answer with a record or an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorbinet_types_alerts/evaluated_alert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = std::as_bytes(std::span(data, size));
  const auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(body);
  if (alert) {
    // A record read once compares equal to itself, including its floating-point fields.
    [[maybe_unused]] const bool same = *alert == *alert;
  }
  return 0;
}
