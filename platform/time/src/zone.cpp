#include "platform_time/zone.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace platform::time {
namespace {

// localtime_r reads the zone only once per process unless tzset runs first, and tzset
// stats /etc/localtime every time when TZ is unset. So the zone is looked up again when TZ
// changes, and otherwise at most once a second, which still follows a changed system zone.
class ZoneRefresh {
 public:
  void refresh_if_due() {
    const auto now = std::chrono::steady_clock::now();
    const char* tz = std::getenv("TZ");
    const std::lock_guard lock(mutex_);
    const bool tz_changed = tz == nullptr ? tz_.has_value() : (!tz_ || *tz_ != tz);
    if (!tz_changed && checked_ && now - *checked_ < std::chrono::seconds(1)) return;
    ::tzset();
    tz_ = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
    checked_ = now;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> tz_;
  std::optional<std::chrono::steady_clock::time_point> checked_;
};

ZoneRefresh zone_refresh;

}  // namespace

LocalTime to_local(UtcTime instant) {
  zone_refresh.refresh_if_due();
  const std::time_t seconds = instant.seconds.time_since_epoch().count();
  std::tm fields{};
  if (::localtime_r(&seconds, &fields) == nullptr) return {instant, 0};
  return {instant, static_cast<std::int32_t>(fields.tm_gmtoff)};
}

}  // namespace platform::time
