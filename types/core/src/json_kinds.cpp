/*
 * Parses RFC 3339 text into an instant, then shifts it into the local zone; a parse failure's
 * message passes through unchanged.
 */
#include "quorbinet_types_core/json_kinds.hpp"

#include <utility>

#include "platform_time/zone.hpp"

namespace quorbinet::types {

std::expected<platform::time::LocalTime, std::string> parse_rfc3339_local(std::string_view text) {
  auto instant = platform::time::parse_rfc3339(text);
  if (!instant) return std::unexpected(std::move(instant.error()));
  return platform::time::to_local(*instant);
}

}  // namespace quorbinet::types
