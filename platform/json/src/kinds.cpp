/*
 * Reads the scalar kinds Text, Boolean, Character and the numeric NumberKind<T>, either from
 * streaming text through a Reader or from an already parsed Value. Each kind names what it expects
 * in its error messages. Value reads return errors without a position, while Reader reads peek the
 * next byte, dispatch on it, and position any conversion error at the cursor with place. Numbers
 * from both paths meet in convert_number, which checks the range of T, and the six supported T are
 * instantiated at the end.
 */
#include "platform_json/kinds.hpp"

#include <limits>

#include "platform_text/utf8.hpp"

namespace platform::json {

namespace {

Status read_string_value(const Value& value, std::string& out, std::string_view expecting) {
  if (const auto* text = value.string()) {
    out = *text;
    return {};
  }
  return std::unexpected(invalid_type(value.unexpected(), expecting));
}

// The one character of a received text, or an error without position.
Status single_character(std::string_view received, char32_t& out) {
  if (!received.empty()) {
    const text::Character c = text::decode(received);
    // The first UTF-8 sequence must be valid and span the whole text. "é" (2 bytes, sequence
    // length 2) passes, while "ab" (length 1 of 2) and "" fail.
    if (c.valid && c.length == received.size()) {
      out = c.code;
      return {};
    }
  }
  return std::unexpected(invalid_value(Unexpected::of_string(received), Character::expecting));
}

// Copies whichever numeric form the Value holds into a Number; any non-number gives false, and
// callers turn that into an invalid-type error.
bool number_of(const Value& value, Number& out) {
  if (const auto* u = value.unsigned_integer()) {
    out = Number::of_unsigned(*u);
  } else if (const auto* i = value.signed_integer()) {
    out = Number::of_signed(*i);
  } else if (const auto* f = value.floating()) {
    out = Number::of_float(*f);
  } else {
    return false;
  }
  return true;
}

// f64 to f32 as a saturating narrowing: beyond the largest f32 (after rounding) is infinity.
float narrow(double v) {
  // The limit lies halfway between the largest float and 2^128, so values at or past it would
  // round out of float's range; they saturate to infinity here, and every value below it casts to
  // a finite float.
  constexpr double LIMIT = 0x1.ffffffp127;
  if (v >= LIMIT) return std::numeric_limits<float>::infinity();
  if (v <= -LIMIT) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

Status Text::read(Reader& reader, std::string& out) const {
  int c = reader.peek_non_ws();
  // parse_string_into leaves the decoded text in out, copying only when the result is a view of
  // the input.
  if (c == '"') return reader.parse_string_into(out);
  if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  return std::unexpected(reader.peek_invalid_type(expecting));
}

Status Text::read(const Value& value, std::string& out) const {
  return read_string_value(value, out, expecting);
}

Status Boolean::read(Reader& reader, bool& out) const {
  int c = reader.peek_non_ws();
  if (c == 't') {
    reader.eat();
    // out is set before the remaining letters are checked, so a failed read such as "tru" may
    // still leave it written.
    out = true;
    return reader.parse_ident("rue");
  }
  if (c == 'f') {
    reader.eat();
    out = false;
    return reader.parse_ident("alse");
  }
  if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  return std::unexpected(reader.peek_invalid_type(expecting));
}

Status Boolean::read(const Value& value, bool& out) const {
  if (const auto* b = value.boolean()) {
    out = *b;
    return {};
  }
  return std::unexpected(invalid_type(value.unexpected(), expecting));
}

Status Character::read(Reader& reader, char32_t& out) const {
  int c = reader.peek_non_ws();
  if (c == '"') {
    auto text = reader.parse_string();
    if (!text) return std::unexpected(std::move(text.error()));
    auto s = single_character(*text, out);
    // The string is already consumed, so a wrong character count is positioned just after its
    // closing quote.
    if (!s) reader.place(s.error());
    return s;
  }
  if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  return std::unexpected(reader.peek_invalid_type(expecting));
}

Status Character::read(const Value& value, char32_t& out) const {
  if (const auto* text = value.string()) return single_character(*text, out);
  return std::unexpected(invalid_type(value.unexpected(), expecting));
}

template <class T>
Status convert_number(const Number& number, T& out, std::string_view expecting) {
  using Limits = std::numeric_limits<T>;
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      // Any unsigned value converts to a floating type, rounding where it exceeds that type's
      // precision.
      if constexpr (std::is_floating_point_v<T>) {
        out = static_cast<T>(number.unsigned_integer);
      } else {
        // Example for uint32: 4294967296 exceeds the maximum and is refused as an invalid value,
        // with the number quoted.
        if (number.unsigned_integer > static_cast<std::uint64_t>(Limits::max())) {
          return std::unexpected(
              invalid_value(Unexpected::of_unsigned(number.unsigned_integer), expecting));
        }
        out = static_cast<T>(number.unsigned_integer);
      }
      return {};
    case Number::Kind::signed_integer:
      if constexpr (std::is_floating_point_v<T>) {
        out = static_cast<T>(number.signed_integer);
      } else if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(
            invalid_value(Unexpected::of_signed(number.signed_integer), expecting));
      } else {
        // Only the lower bound is checked here: for int32, -2147483649 is refused.
        if (number.signed_integer < static_cast<std::int64_t>(Limits::min())) {
          return std::unexpected(
              invalid_value(Unexpected::of_signed(number.signed_integer), expecting));
        }
        out = static_cast<T>(number.signed_integer);
      }
      return {};
    case Number::Kind::floating:
      if constexpr (std::is_same_v<T, float>) {
        // float goes through narrow, so values too large become infinity instead of an
        // out-of-range cast.
        out = narrow(number.floating);
      } else if constexpr (std::is_floating_point_v<T>) {
        out = number.floating;
      } else {
        // A float never converts to an integer T, even a whole one like 3.0, and is reported as a
        // wrong type rather than a wrong value.
        return std::unexpected(invalid_type(Unexpected::of_float(number.floating), expecting));
      }
      return {};
  }
  return {};
}

template <class T>
Status NumberKind<T>::read(Reader& reader, T& out) const {
  int c = reader.peek_non_ws();
  // Only a minus sign or a digit can start a number; anything else is described by
  // peek_invalid_type.
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto number = reader.parse_number();
    if (!number) return std::unexpected(std::move(number.error()));
    auto s = convert_number(*number, out, expecting);
    // convert_number makes errors without a position, so place attaches the cursor, which now sits
    // just after the number.
    if (!s) reader.place(s.error());
    return s;
  }
  if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  return std::unexpected(reader.peek_invalid_type(expecting));
}

template <class T>
Status NumberKind<T>::read(const Value& value, T& out) const {
  Number number;
  if (!number_of(value, number)) {
    return std::unexpected(invalid_type(value.unexpected(), expecting));
  }
  return convert_number(number, out, expecting);
}

// Explicit instantiations for the six supported numeric types; any other T has no definition to
// link against.
template Status convert_number(const Number&, double&, std::string_view);
template Status convert_number(const Number&, float&, std::string_view);
template Status convert_number(const Number&, std::int32_t&, std::string_view);
template Status convert_number(const Number&, std::int64_t&, std::string_view);
template Status convert_number(const Number&, std::uint32_t&, std::string_view);
template Status convert_number(const Number&, std::uint64_t&, std::string_view);

template struct NumberKind<double>;
template struct NumberKind<float>;
template struct NumberKind<std::int32_t>;
template struct NumberKind<std::int64_t>;
template struct NumberKind<std::uint32_t>;
template struct NumberKind<std::uint64_t>;

}  // namespace platform::json
