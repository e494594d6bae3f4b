/*
 * Reads an RFC 3339 timestamp as local time, passing the parser's error text through unchanged.
 */
#include "orlenta_core/alert_row_reader.hpp"

#include "platform_time/zone.hpp"

namespace orlenta::core::row_detail {

std::expected<platform::time::LocalTime, std::string> parse_local_time(std::string_view text) {
  auto instant = platform::time::parse_rfc3339(text);
  if (!instant) return std::unexpected(std::move(instant.error()));
  return platform::time::to_local(*instant);
}

}  // namespace orlenta::core::row_detail
