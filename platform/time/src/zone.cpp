#include "platform_time/zone.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

namespace platform::time {
namespace {

// localtime_r reads the zone only once per process unless tzset runs first. With TZ set,
// tzset compares it with the text it last read and returns at once when they match, so it
// runs on every call: a cache of our own would miss a tzset made elsewhere (a test's guard
// restoring the zone) and keep the wrong zone. With TZ unset, tzset stats /etc/localtime
// every time, so the zone is looked up again when TZ was set before, and otherwise at most
// once a second, which still follows a changed system zone.
class ZoneRefresh {
 public:
  void refresh_if_due() {
    if (std::getenv("TZ") != nullptr) {
      ::tzset();
      tz_was_set_.store(true, std::memory_order_relaxed);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    const bool tz_changed = tz_was_set_.exchange(false, std::memory_order_relaxed);
    if (!tz_changed && checked_ && now - *checked_ < std::chrono::seconds(1)) return;
    ::tzset();
    checked_ = now;
  }

 private:
  std::atomic<bool> tz_was_set_{false};
  std::mutex mutex_;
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
