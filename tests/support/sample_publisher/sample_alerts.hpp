// Realistic evaluated-alert bodies of every kind and tier, for the demo, tests and benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace orlenta::testing {

enum class SampleKind {
  HodBreak,
  LodBreak,
  VolumeAcceleration,
  TopReversal,
  BottomReversal,
  Squeeze
};
inline constexpr int SAMPLE_KIND_COUNT = 6;

struct SampleOptions {
  SampleKind kind = SampleKind::HodBreak;
  char tier = 'A';  // "A", "B" or "C"
  // Every optional key (company, float, news, win rate, the payload's own); without them the
  // body holds the required keys only.
  bool with_optional_fields = true;
  std::string symbol;  // empty: one picked from the generator
};

// One broker message body: a flat JSON object with the evaluation, enrichment and alert keys,
// about 1-3 KB with the optional keys, 0.5-1 KB without.
std::string sample_body(std::mt19937_64& rng, std::chrono::system_clock::time_point now,
                        const SampleOptions& options);

// A body of a random kind and tier (tiers weighted toward B and C, as on a real feed).
std::string random_sample_body(std::mt19937_64& rng, std::chrono::system_clock::time_point now);

}  // namespace orlenta::testing
