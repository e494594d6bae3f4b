// The direct road: a pull reader over JSON text with exact line and byte-column positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform_json/error.hpp"
#include "platform_json/value.hpp"

namespace platform::json {

// The syntax texts of the reader.
namespace syntax {
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";
inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view KEY_MUST_BE_A_STRING = "key must be a string";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
inline constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";
}  // namespace syntax

// A JSON number as the records see it: u64, i64, or f64 for everything else.
struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_integer = 0;
  std::int64_t signed_integer = 0;
  double floating = 0;

  Unexpected unexpected() const;
  static Number of_unsigned(std::uint64_t v) {
    Number n;
    n.unsigned_integer = v;
    return n;
  }
  static Number of_signed(std::int64_t v) {
    Number n;
    n.kind = Kind::signed_integer;
    n.signed_integer = v;
    return n;
  }
  static Number of_float(double v) {
    Number n;
    n.kind = Kind::floating;
    n.floating = v;
    return n;
  }
};

// Reads JSON text piece by piece. Positions: lines from 1, columns count bytes within the line.
// An error "here" stands at the last consumed byte, an error "at peek" at the next one.
class Reader {
 public:
  // Entering arrays and objects takes from this allowance; at zero reading fails.
  static constexpr int NESTING_ALLOWANCE = 128;

  explicit Reader(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

  // Skips white space and returns the next byte, or -1 at the end of the text.
  int peek_non_ws() {
    while (cur_ != end_) {
      auto c = static_cast<unsigned char>(*cur_);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return c;
      ++cur_;
    }
    return -1;
  }
  int peek() const { return cur_ != end_ ? static_cast<unsigned char>(*cur_) : -1; }
  void eat() { ++cur_; }

  // A saved reading place, to read a value again.
  struct Mark {
    const char* at;
    int depth;
  };
  Mark mark() const { return {cur_, depth_}; }
  void reset(Mark m) {
    cur_ = m.at;
    depth_ = m.depth;
  }

  Error error_here(std::string_view message) const;
  Error error_at_peek(std::string_view message) const;
  // Gives an error without position the place where the reader stands.
  void place(Error& error) const;

  // Takes one unit of the nesting allowance (before the bracket is eaten).
  Status enter() {
    if (--depth_ == 0) return std::unexpected(error_at_peek(syntax::RECURSION_LIMIT));
    return {};
  }
  void leave() { ++depth_; }

  // Object protocol, after '{' was eaten: true with the decoded key (valid until the next
  // string is read), false at '}' (left unread).
  Result<bool> next_key(bool& first, std::string_view& key);
  Status colon();
  // Array protocol, after '[' was eaten: true when an element follows, false at ']'.
  Result<bool> next_element(bool& first);
  // The closing bracket after a reader of its own walked the inside.
  Status end_object();
  Status end_array();
  // On the way out of an object or array with an error: the place it gets if it has none.
  void finish_object(Error& error);
  void finish_array(Error& error);

  // Scalars; each starts at the value's first byte.
  Status parse_ident(std::string_view rest);           // after the first letter was eaten
  Result<Number> parse_number(bool skipping = false);  // at '-' or a digit
  // At the opening quote. The decoded text is a view into the input, or into `buffer` when
  // escapes had to be decoded; it stays valid until `buffer` changes.
  Result<std::string_view> parse_string(std::string& buffer);
  Result<std::string_view> parse_string() { return parse_string(scratch_); }
  // Reads the string into `out`, copying the text once.
  Status parse_string_into(std::string& out);

  // Any value: skipped, or parsed into buffered form.
  Status skip_value();
  Status parse_value(Value& out);

  // The invalid-type error for the value that stands at peek (reading it to name it).
  Error peek_invalid_type(std::string_view expected);
  // Reads a value that `expected` never accepts and reports it as the wrong type.
  Error refuse_any(std::string_view expected);

  // Only white space may follow the top-level value.
  Status end();

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(const char* at) const;
  Status parse_escape(std::string& out);
  Status parse_hex(std::uint16_t& out);
  Status skip_container(int open);
  Status parse_container(Value& out, int open);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_ = NESTING_ALLOWANCE;
  std::string scratch_;
};

}  // namespace platform::json
