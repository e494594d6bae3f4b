#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace quorbinet::types {

std::expected<EvaluatedAlert, platform::json::Error> EvaluatedAlert::from_json_bytes(
    std::string_view body) {
  // A valid body is read in one pass into all three levels; only a faulty one is read again
  // level by level to name its first error.
  return platform::json::from_json<EvaluatedAlert>(body);
}

std::expected<EvaluatedAlert, platform::json::Error> EvaluatedAlert::from_json_bytes(
    std::span<const std::byte> body) {
  return from_json_bytes(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace quorbinet::types
