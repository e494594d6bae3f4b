#include "quorbinet_types_alerts/evaluated_alert.hpp"

#include <utility>

#include "huge_number.hpp"

namespace quorbinet::types {

namespace {

namespace json = platform::json;

// The layered reading alone, for a body the one pass has read: an object.
std::expected<EvaluatedAlert, json::Error> read_layered(std::string_view body) {
  json::Reader reader(body);
  EvaluatedAlert out;
  reader.peek_non_ws();
  if (auto s = json::detail::read_flattened_exact(reader, out); !s) {
    reader.place(s.error());
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = reader.end(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace

std::expected<EvaluatedAlert, json::Error> EvaluatedAlert::from_json_bytes(std::string_view body) {
  // A valid body is read in one pass into all three levels; only a faulty one is read again
  // level by level to name its first error.
  auto alert = json::from_json<EvaluatedAlert>(body);
  // The one pass skips the values of dropped keys without converting their numbers, so it
  // takes a number beyond the f64 range there, which the layered reading refuses.
  if (alert && detail::may_hold_huge_number(body)) return read_layered(body);
  return alert;
}

std::expected<EvaluatedAlert, json::Error> EvaluatedAlert::from_json_bytes(
    std::span<const std::byte> body) {
  return from_json_bytes(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace quorbinet::types
