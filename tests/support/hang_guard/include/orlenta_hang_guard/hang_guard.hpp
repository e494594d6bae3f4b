// Bounds on a test's waits that only a broken test reaches, stretched for slow builds.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

// The build's own scale: more than 1 where the build runs slower (the sanitizer build).
#ifndef ORLENTA_TEST_TIME_SCALE_DEFAULT
#define ORLENTA_TEST_TIME_SCALE_DEFAULT 1
#endif

namespace orlenta::test_support {

// ORLENTA_TEST_TIME_SCALE, a whole number from 1, multiplies every bound in place of the
// build's own scale, so that healthy tests never reach them on a slow machine or build.
inline int time_scale() {
  static const int scale = [] {
    const char* text = std::getenv("ORLENTA_TEST_TIME_SCALE");
    const int value = text ? std::atoi(text) : ORLENTA_TEST_TIME_SCALE_DEFAULT;
    return value > 1 ? value : 1;
  }();
  return scale;
}

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(bound) * time_scale();
}

// A bound as a failure message gives it, e.g. "10 s".
inline std::string bound_text(std::chrono::milliseconds bound) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
}

}  // namespace orlenta::test_support
