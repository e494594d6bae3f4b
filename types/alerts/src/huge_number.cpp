#include "huge_number.hpp"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorbinet::types::detail {

namespace {

bool is_digit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// At an "e" or "E" that follows a digit: whether the exponent is positive with three digits
// or more, the least a number of fewer than 210 integer digits needs to pass the f64 range.
bool large_exponent(const unsigned char* p, const unsigned char* end) {
  ++p;
  if (p != end && *p == '+') ++p;
  int digits = 0;
  while (p != end && is_digit(*p) && digits < 3) {
    ++p;
    ++digits;
  }
  return digits == 3;
}

}  // namespace

// Whether some number in the text could lie beyond the f64 range: one with a large exponent,
// or with 210 integer digits or more. Strings may match too; that costs only the slower
// reading. This runs on every valid body, hence the vector loop over the exponent marks.
bool may_hold_huge_number(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char* end = p + n;
  std::size_t i = 1;
#if defined(__SSE2__)
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i e = _mm_set1_epi8('e');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8('9');
  for (; i + 16 <= n; i += 16) {
    __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    __m128i is_e = _mm_cmpeq_epi8(_mm_or_si128(at, lower), e);
    __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(before, zero), before),
                                  _mm_cmpeq_epi8(_mm_min_epu8(before, nine), before));
    auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(is_e, digit)));
    for (; marks != 0; marks &= marks - 1) {
      if (large_exponent(p + i + static_cast<unsigned>(__builtin_ctz(marks)), end)) return true;
    }
  }
#endif
  for (; i < n; ++i) {
    if ((p[i] | 0x20) == 'e' && is_digit(p[i - 1]) && large_exponent(p + i, end)) return true;
  }
  // Any run of 210 digits covers a multiple of 210.
  constexpr std::size_t LONG_RUN = 210;
  for (std::size_t at = 0; at < n; at += LONG_RUN) {
    if (!is_digit(p[at])) continue;
    std::size_t begin = at;
    std::size_t stop = at;
    while (begin > 0 && is_digit(p[begin - 1]))
      --begin;
    while (stop < n && is_digit(p[stop]))
      ++stop;
    if (stop - begin >= LONG_RUN) return true;
  }
  return false;
}

}  // namespace quorbinet::types::detail
