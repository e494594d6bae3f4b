/*
 * Parses an RFC 3339 date-time with an offset into a UtcTime. Reader walks the text once: each
 * field function trims leading white space where allowed, consumes its digits and range-checks the
 * value, and the first failure records a Fault and stops the chain. Only after the whole syntax is
 * read, and nothing but white space follows, does resolve check the calendar, the offset and the
 * final UTC range. parse_rfc3339 turns a Fault into its fixed error text.
 */
#include "platform_time/rfc3339.hpp"

#include <cstdint>
#include <limits>

#include "civil.hpp"

namespace platform::time {
namespace {

enum class Fault { Invalid, TooShort, TooLong, OutOfRange, Impossible };

// Every enumerator has a case; the empty string after the switch covers values outside the enum.
std::string fault_text(Fault fault) {
  switch (fault) {
    case Fault::Invalid:
      return "input contains invalid characters";
    case Fault::TooShort:
      return "premature end of input";
    case Fault::TooLong:
      return "trailing input";
    case Fault::OutOfRange:
      return "input is out of range";
    case Fault::Impossible:
      return "no possible date and time matching input";
  }
  return {};
}

// Byte length of the Unicode white-space character (White_Space property) that starts
// `s`, or 0 when `s` starts with anything else.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Space and the ASCII controls tab through carriage return, all one byte.
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  // Checked before the size test below, so a two-byte space at the very end is still found.
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;  // U+1680
  if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;  // U+3000
  if (b0 != 0xE2) return 0;
  if (b1 == 0x80) {
    // U+2000-U+200A, U+2028, U+2029, U+202F
    return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  }
  return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
}

std::string_view trim_start(std::string_view s) {
  // Stops at the first byte that does not start a white-space character; an empty view gives 0 and
  // ends the loop.
  while (const std::size_t n = white_space_at(s))
    s.remove_prefix(n);
  return s;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool starts_with_utc(std::string_view s) {
  if (s.size() < 3) return false;
  constexpr std::string_view UTC = "utc";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = s[i];
    // Folds only ASCII capitals, so "UTC", "Utc" and "utc" all match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != UTC[i]) return false;
  }
  return true;
}

// Written fields, each range-checked as soon as it is read.
struct Fields {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // The && chain runs left to right and stops at the first false, so fault_ holds the fault of the
  // first field that failed.
  std::expected<UtcTime, Fault> read() {
    Fields f;
    // Date, separator, time, offset: a fault ends the reading where it is met.
    const bool syntax_ok = year(f.year) && separator('-') && field(2, 1, 12, f.month) &&
                           separator('-') && field(2, 1, 31, f.day) && date_time_separator() &&
                           field(2, 0, 23, f.hour) && separator(':') && field(2, 0, 59, f.minute) &&
                           separator(':') && field(2, 0, 60, f.second) && fraction(f.nanosecond) &&
                           offset(f.offset);
    if (!syntax_ok) return std::unexpected(fault_);
    // Anything other than white space after the offset is TooLong, even though the syntax itself
    // was read.
    if (!trim_start(rest_).empty()) return std::unexpected(Fault::TooLong);
    return resolve(f);
  }

 private:
  bool fail(Fault fault) {
    fault_ = fault;
    return false;
  }

  // Up to `max_digits` ASCII digits (at least one).
  bool number(std::size_t max_digits, std::int64_t& value) {
    // An empty input here is TooShort, while a non-digit first character is Invalid. Reading stops
    // at max_digits or at the first non-digit after one digit; the rest is left for the next step.
    if (rest_.empty()) return fail(Fault::TooShort);
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < max_digits && i < rest_.size(); ++i) {
      const char c = rest_[i];
      if (!is_digit(c)) {
        if (i == 0) return fail(Fault::Invalid);
        break;
      }
      const int digit = c - '0';
      // Rejects the digit that would overflow int64 before multiplying, so any number of digits
      // after a year's sign cannot wrap.
      if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return fail(Fault::OutOfRange);
      }
      n = n * 10 + digit;
    }
    rest_.remove_prefix(i);
    value = n;
    return true;
  }

  // Four digits, or a sign and any number of digits; the value must fit 32 bits.
  bool year(std::int64_t& value) {
    rest_ = trim_start(rest_);
    std::int64_t n = 0;
    if (!rest_.empty() && (rest_[0] == '-' || rest_[0] == '+')) {
      const bool negative = rest_[0] == '-';
      rest_.remove_prefix(1);
      // A signed year takes any number of digits. An unsigned one takes at most four, so "20250"
      // reads 2025 and the leftover "0" fails at the '-' separator as Invalid.
      if (!number(std::numeric_limits<std::size_t>::max(), n)) return false;
      // n is never negative here, so negating it cannot overflow.
      if (negative) n = -n;
    } else if (!number(4, n)) {
      return false;
    }
    // This only caps the stored value; resolve later limits it to civil::MIN_YEAR through
    // MAX_YEAR.
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      return fail(Fault::OutOfRange);
    }
    value = n;
    return true;
  }

  bool field(std::size_t max_digits, unsigned low, unsigned high, unsigned& value) {
    rest_ = trim_start(rest_);
    std::int64_t n = 0;
    if (!number(max_digits, n)) return false;
    // Months are 1 to 12 and days 1 to 31 here; whether the day exists in its month is checked in
    // resolve.
    if (n < low || n > high) return fail(Fault::OutOfRange);
    value = static_cast<unsigned>(n);
    return true;
  }

  // White space, then the character itself.
  bool separator(char c) {
    rest_ = trim_start(rest_);
    if (rest_.empty()) return fail(Fault::TooShort);
    if (rest_[0] != c) return fail(Fault::Invalid);
    rest_.remove_prefix(1);
    return true;
  }

  bool date_time_separator() {
    // No white space is trimmed before it, as a blank is itself one of the accepted separators.
    if (rest_.empty()) return fail(Fault::TooShort);
    const char c = rest_[0];
    if (c != 'T' && c != 't' && c != ' ') return fail(Fault::Invalid);
    rest_.remove_prefix(1);
    return true;
  }

  // "." and digits, scaled to nanoseconds; digits past the ninth are skipped.
  bool fraction(std::uint32_t& nanos) {
    // The fraction is optional: no '.' leaves nanos at 0 and consumes nothing.
    if (rest_.empty() || rest_[0] != '.') return true;
    rest_.remove_prefix(1);
    const std::size_t before = rest_.size();
    std::int64_t n = 0;
    if (!number(9, n)) return false;
    // Scales the digits read to nine places: ".25" reads 25, two digits, and becomes 250000000.
    for (std::size_t digits = before - rest_.size(); digits < 9; ++digits)
      n *= 10;
    // Digits past the ninth are dropped without rounding.
    while (!rest_.empty() && is_digit(rest_[0]))
      rest_.remove_prefix(1);
    nanos = static_cast<std::uint32_t>(n);
    return true;
  }

  bool offset(std::int32_t& seconds) {
    rest_ = trim_start(rest_);
    // "UTC" is tried before 'Z'; both mean offset 0.
    if (starts_with_utc(rest_)) {
      rest_.remove_prefix(3);
      seconds = 0;
      return true;
    }
    if (!rest_.empty() && (rest_[0] == 'Z' || rest_[0] == 'z')) {
      rest_.remove_prefix(1);
      seconds = 0;
      return true;
    }
    constexpr std::string_view MINUS_SIGN = "\u2212";
    bool negative = false;
    if (rest_.empty()) return fail(Fault::TooShort);
    if (rest_[0] == '+' || rest_[0] == '-') {
      negative = rest_[0] == '-';
      rest_.remove_prefix(1);
    } else if (rest_.starts_with(MINUS_SIGN)) {
      negative = true;
      rest_.remove_prefix(MINUS_SIGN.size());
    } else {
      return fail(Fault::Invalid);
    }

    if (rest_.size() < 2) return fail(Fault::TooShort);
    if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return fail(Fault::Invalid);
    // Hours are not range-checked here; resolve rejects offsets of a day or more, so "+99:00"
    // fails there.
    const int hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);

    // Any run of colons and white space may part hours from minutes.
    for (;;) {
      if (!rest_.empty() && rest_[0] == ':') {
        rest_.remove_prefix(1);
      } else if (const std::size_t n = white_space_at(rest_)) {
        rest_.remove_prefix(n);
      } else {
        break;
      }
    }

    if (rest_.size() < 2) return fail(Fault::TooShort);
    const char m1 = rest_[0];
    const char m2 = rest_[1];
    if (!is_digit(m1) || !is_digit(m2)) return fail(Fault::Invalid);
    // A first minute digit above 5 cannot make a minute, so it is OutOfRange rather than Invalid.
    if (m1 > '5') return fail(Fault::OutOfRange);
    const int minutes = (m1 - '0') * 10 + (m2 - '0');
    rest_.remove_prefix(2);

    const int total = hours * 3600 + minutes * 60;
    seconds = negative ? -total : total;
    return true;
  }

  // The written fields as one instant: the date must exist, the offset be under a day,
  // and the instant in UTC fall within the years an instant may have.
  static std::expected<UtcTime, Fault> resolve(const Fields& f) {
    // The year is bounded before days_in_month is called, and month is already 1 to 12. A 31st of
    // a 30-day month or 29 February of a common year is OutOfRange.
    if (f.year < civil::MIN_YEAR || f.year > civil::MAX_YEAR ||
        f.day > civil::days_in_month(f.year, f.month)) {
      return std::unexpected(Fault::OutOfRange);
    }
    // Offsets of a full day or more are rejected, so 23:59 is the largest accepted either way.
    if (f.offset <= -civil::SECONDS_PER_DAY || f.offset >= civil::SECONDS_PER_DAY) {
      return std::unexpected(Fault::OutOfRange);
    }
    const bool leap_second = f.second == 60;
    const std::int64_t local =
        civil::days_from_civil(f.year, f.month, f.day) * civil::SECONDS_PER_DAY + f.hour * 3600 +
        f.minute * 60 + (leap_second ? 59 : f.second);
    // local minus offset: 12:00 at +02:00 is 10:00 UTC.
    const std::int64_t utc = local - f.offset;
    // An in-range date can still leave the range once the offset is applied, such as the last day
    // of MAX_YEAR late in the day at a negative offset; that is Impossible.
    if (utc < civil::MIN_SECONDS || utc > civil::MAX_SECONDS) {
      return std::unexpected(Fault::Impossible);
    }
    return UtcTime{std::chrono::sys_seconds{std::chrono::seconds{utc}},
                   f.nanosecond + (leap_second ? NANOS_PER_SECOND : 0)};
  }

  std::string_view rest_;
  // A value only for the start: no fail call has run yet.
  Fault fault_ = Fault::Invalid;
};

}  // namespace

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  auto result = Reader(text).read();
  if (!result) return std::unexpected(fault_text(result.error()));
  return *result;
}

}  // namespace platform::time
