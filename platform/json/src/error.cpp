/*
 * Builds the library's error messages: a generic Error with a message and a line and column, and
 * typed messages for wrong types, values, lengths, fields and variants. describe renders the
 * offending value, and format_float writes floats as plain decimals with a point, without exponent
 * notation. one_of turns a list of names into an English choice. Every builder here sets only the
 * message, and a position is attached later by the caller or by Reader::place.
 */
#include "platform_json/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform_text/utf8.hpp"

namespace platform::json {

std::string Error::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

std::string fixed_float(double value) {
  // Room for the longest fixed forms: DBL_MAX and the smallest subnormal.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // If the fixed form does not fit in the buffer, fall back to fmt's default formatting.
  if (ec != std::errc{}) return fmt::format("{}", value);
  std::string out(buf, end);
  // Whole numbers gain ".0" so they still read as floats: 1e20 becomes 100000000000000000000.0.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string format_float(double value, FloatDigits form) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (form == FloatDigits::fixed) return fixed_float(value);
  char buf[64];
  // to_chars without a precision gives the shortest scientific form that reads back to the same
  // double, and its digits are then placed around the point by hand.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  auto e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // digits d1 d2 ... dn stand for d1.d2...dn * 10^exponent
  const int n = static_cast<int>(digits.size());
  // Example: 12.5 is "1.25e+01", giving digits 125 and exponent 1, so 2 digits go before the
  // point: 12.5. For 1000, "1e+03" gives digits 1 and exponent 3, padded with zeros to 1000.0.
  if (exponent >= 0) {
    if (exponent + 1 >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else {
    // Negative exponent: 0.0015 is "1.5e-03", so "0." is followed by two zeros and then 15, giving
    // 0.0015.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe(const Unexpected& value) {
  using K = Unexpected::Kind;
  switch (value.kind) {
    case K::null:
      return "null";
    case K::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case K::unsigned_integer:
      return fmt::format("integer `{}`", value.unsigned_integer);
    case K::signed_integer:
      return fmt::format("integer `{}`", value.signed_integer);
    case K::floating:
      return fmt::format("floating point `{}`", format_float(value.floating, value.float_digits));
    case K::string:
      return "string " + text::quoted(value.text);
    case K::sequence:
      return "sequence";
    case K::map:
      return "map";
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return "value";
}

// Example: {a} gives `a`, {a,b} gives `a` or `b`, and {a,b,c} gives one of `a`, `b`, `c`. An empty
// list would give just "one of ", which unknown_variant avoids by checking first.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Error custom_error(std::string message) {
  return Error{std::move(message)};
}

Error invalid_type(const Unexpected& value, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

Error invalid_value(const Unexpected& value, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(value), expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{fmt::format("invalid length {}, expected {}", length, expected)};
}

Error invalid_length_in_sequence(std::size_t length, std::size_t expected_elements) {
  if (expected_elements == 1) {
    return Error{fmt::format("invalid length {}, expected 1 element in sequence", length)};
  }
  return Error{fmt::format("invalid length {}, expected {} elements in sequence", length,
                           expected_elements)};
}

Error invalid_length_of(std::size_t length, std::string_view record, std::size_t fields) {
  // Example: length 2, record "struct Point" and 3 fields give "invalid length 2, expected struct
  // Point with 3 elements"; with a single field the plural s is dropped.
  return Error{fmt::format("invalid length {}, expected {} with {} element{}", length, record,
                           fields, fields == 1 ? "" : "s")};
}

Error missing_field(std::string_view name) {
  return Error{fmt::format("missing field `{}`", name)};
}

Error duplicate_field(std::string_view name) {
  return Error{fmt::format("duplicate field `{}`", name)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  // An empty name list gets its own wording rather than an empty one_of.
  if (names.empty()) {
    return Error{fmt::format("unknown variant `{}`, there are no variants", name)};
  }
  return Error{fmt::format("unknown variant `{}`, expected {}", name, one_of(names))};
}

}  // namespace platform::json
