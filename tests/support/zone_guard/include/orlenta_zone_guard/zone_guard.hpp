// Sets TZ for the life of a test and puts the previous value back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orlenta::testing {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    use(zone);
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

  // Without tzset, so that a test can show the conversion notices the change by itself.
  static void use(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> old_;
};

}  // namespace orlenta::testing
