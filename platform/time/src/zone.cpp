#include "platform_time/zone.hpp"

#include <ctime>

namespace platform::time {

LocalTime to_local(UtcTime instant) {
  // localtime_r reads TZ only once per process unless tzset runs first.
  ::tzset();
  const std::time_t seconds = instant.seconds.time_since_epoch().count();
  std::tm fields{};
  if (::localtime_r(&seconds, &fields) == nullptr) return {instant, 0};
  return {instant, static_cast<std::int32_t>(fields.tm_gmtoff)};
}

}  // namespace platform::time
