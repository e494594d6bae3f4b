// Reading errors (message and position) and the texts that describe received values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform::json {

// A reading error. Line 0 means the position is not known yet: the reader that catches it
// gives it the place where it stands, as the JSON reader of the records does.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}"
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

// How "floating point `{}`" writes a value: the shortest digits that read back as the same
// f64 (JSON), or std::to_chars's fixed notation, the same but for whole numbers past 2^53,
// which keep every digit of their value (the TOML configuration).
enum class FloatDigits : std::uint8_t { shortest, fixed };

// A received value as the "invalid type" and "invalid value" templates describe it, whichever
// format it was read from.
struct Unexpected {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    signed_integer,
    floating,
    string,
    sequence,
    map
  };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t signed_integer = 0;
  double floating = 0;
  FloatDigits float_digits = FloatDigits::shortest;
  std::string_view text;

  static Unexpected null() { return {}; }
  static Unexpected of(bool v) {
    Unexpected u = with(Kind::boolean);
    u.boolean = v;
    return u;
  }
  static Unexpected of_unsigned(std::uint64_t v) {
    Unexpected u = with(Kind::unsigned_integer);
    u.unsigned_integer = v;
    return u;
  }
  static Unexpected of_signed(std::int64_t v) {
    Unexpected u = with(Kind::signed_integer);
    u.signed_integer = v;
    return u;
  }
  static Unexpected of_float(double v, FloatDigits digits = FloatDigits::shortest) {
    Unexpected u = with(Kind::floating);
    u.floating = v;
    u.float_digits = digits;
    return u;
  }
  static Unexpected of_string(std::string_view v) {
    Unexpected u = with(Kind::string);
    u.text = v;
    return u;
  }
  static Unexpected sequence() { return with(Kind::sequence); }
  static Unexpected map() { return with(Kind::map); }

 private:
  static Unexpected with(Kind kind) {
    Unexpected u;
    u.kind = kind;
    return u;
  }
};

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", ...
std::string describe(const Unexpected& value);
// The digits of `value` in the given form, without exponent, always with a '.'.
std::string format_float(double value, FloatDigits form = FloatDigits::shortest);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);

// The value-error templates; the errors carry no position yet.
Error custom_error(std::string message);
Error invalid_type(const Unexpected& value, std::string_view expected);
Error invalid_value(const Unexpected& value, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// "invalid length {}, expected {} elements in sequence" (or "1 element in sequence")
Error invalid_length_in_sequence(std::size_t length, std::size_t expected_elements);
// "invalid length {}, expected {} with {} elements" for a positional record
Error invalid_length_of(std::size_t length, std::string_view record, std::size_t fields);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

}  // namespace platform::json

template <>
struct fmt::formatter<platform::json::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::json::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};
