/*
 * Reads JSON text through a cursor over the input. It can build a Value tree, skip a value, or let
 * typed readers pull scalars and walk containers step by step. Callers peek the next non-space
 * byte and then call the matching parse step; objects and arrays are driven by next_key or
 * next_element with a caller-held first flag, then colon, end_object and end_array. Strings are
 * scanned in blocks and returned as views into the input unless an escape forces a copy into a
 * buffer, usually scratch_, which the next string read may overwrite. Errors made without a
 * position get one from place, computed on demand by position_of.
 */
#include "platform_json/reader.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform_text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::json {

namespace {

// The powers of ten that an f64 holds exactly.
constexpr std::int64_t MAX_EXACT_POWER = 22;
// Index k holds 10^k; the fast path in parse_number uses these for decimal exponents within ±22.
constexpr double EXACT_POWERS[MAX_EXACT_POWER + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Gives the value of one hex digit in either case, or -1 for any other byte, which parse_hex
// reports as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The high bit of each of the 8 bytes that may be a quote, a backslash, a control or a
// non-ASCII byte; zero when none is. Borrows only mark bytes above a true one, so the lowest
// bit set always stands in the first special byte.
std::uint64_t special_bytes(std::uint64_t v) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
  std::uint64_t control = (v - ONES * 0x20) & ~v & HIGH;
  // XOR turns bytes equal to the quote or the backslash into zero, and has_zero then flags those
  // zero bytes; bytes with the high bit already set are covered by v & HIGH.
  return (v & HIGH) | control | has_zero(v ^ (ONES * '"')) | has_zero(v ^ (ONES * '\\'));
}

// Byte-at-a-time form of the same test, used to finish the bytes that skip_plain leaves.
bool is_special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}

// From p, the first special byte, or the place before the end where fewer than 8 bytes are left.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes, non-ASCII bytes stand below the space with the controls.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(special); mask != 0) {
      return p + std::countr_zero(static_cast<unsigned>(mask));
    }
    p += 16;
  }
#endif
  // The 8-byte loop also covers the tail of fewer than 16 bytes left by the vector loop.
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (std::uint64_t special = special_bytes(word); special != 0) {
      // Straight to the first special byte where the load order allows it.
      if constexpr (std::endian::native == std::endian::little) {
        // On big-endian the word's low bits hold the last byte, so p stays at the block start and
        // the caller's byte loop finds the exact byte.
        p += std::countr_zero(special) / 8;
      }
      return p;
    }
    p += 8;
  }
  return p;
}

}  // namespace

// Turns the Number into an Unexpected value for error messages, keeping its kind.
Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return Unexpected::of_unsigned(unsigned_integer);
    case Kind::signed_integer:
      return Unexpected::of_signed(signed_integer);
    case Kind::floating:
      return Unexpected::of_float(floating);
  }
  return Unexpected::of_float(floating);
}

Reader::Position Reader::position_of(const char* at) const {
  std::string_view before(begin_, static_cast<std::size_t>(at - begin_));
  auto newline = before.rfind('\n');
  std::size_t start_of_line = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < start_of_line; ++i)
    line += before[i] == '\n';
  return {line, before.size() - start_of_line};
}

// Uses the column of the last byte consumed, so errors raised after reading a token point at its
// end.
Error Reader::error_here(std::string_view message) const {
  auto p = position_of(cur_);
  return Error{std::string(message), p.line, p.column};
}

Error Reader::error_at_peek(std::string_view message) const {
  // Counts the byte just peeked, so its column is 1-based; at the end of input the end itself is
  // used.
  auto p = position_of(cur_ == end_ ? end_ : cur_ + 1);
  return Error{std::string(message), p.line, p.column};
}

// An existing position is left alone, so an error passing up through several levels keeps the
// innermost place.
void Reader::place(Error& error) const {
  if (error.has_position()) return;
  auto p = position_of(cur_);
  error.line = p.line;
  error.column = p.column;
}

// first starts true and is cleared at the first key, and every later key must follow a comma.
// Returns false at '}' without consuming it, leaving it for end_object. The key is a view into the
// input or into scratch_, so it is valid only until the next string read into scratch_.
Result<bool> Reader::next_key(bool& first, std::string_view& key) {
  int c = peek_non_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_non_ws();
  } else if (c < 0) {
    return std::unexpected(error_at_peek(syntax::EOF_OBJECT));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(error_at_peek(syntax::EXPECTED_OBJECT_COMMA_OR_END));
  }
  if (c == '"') {
    auto s = parse_string(scratch_);
    if (!s) return std::unexpected(std::move(s.error()));
    key = *s;
    return true;
  }
  // A comma directly followed by '}' is a trailing comma.
  if (c == '}') return std::unexpected(error_at_peek(syntax::TRAILING_COMMA));
  if (c < 0) return std::unexpected(error_at_peek(syntax::EOF_VALUE));
  return std::unexpected(error_at_peek(syntax::KEY_MUST_BE_A_STRING));
}

Status Reader::colon() {
  int c = peek_non_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return std::unexpected(error_at_peek(syntax::EOF_OBJECT));
  return std::unexpected(error_at_peek(syntax::EXPECTED_COLON));
}

// Follows the same protocol as next_key for arrays: true means a value starts at the cursor, still
// unread, and false leaves ']' for end_array.
Result<bool> Reader::next_element(bool& first) {
  int c = peek_non_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_non_ws();
  } else if (c < 0) {
    return std::unexpected(error_at_peek(syntax::EOF_LIST));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(error_at_peek(syntax::EXPECTED_LIST_COMMA_OR_END));
  }
  if (c == ']') return std::unexpected(error_at_peek(syntax::TRAILING_COMMA));
  if (c < 0) return std::unexpected(error_at_peek(syntax::EOF_VALUE));
  return true;
}

Status Reader::end_object() {
  int c = peek_non_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(error_at_peek(syntax::TRAILING_COMMA));
  if (c < 0) return std::unexpected(error_at_peek(syntax::EOF_OBJECT));
  return std::unexpected(error_at_peek(syntax::TRAILING_CHARACTERS));
}

Status Reader::end_array() {
  int c = peek_non_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_non_ws() == ']') return std::unexpected(error_at_peek(syntax::TRAILING_COMMA));
    return std::unexpected(error_at_peek(syntax::TRAILING_CHARACTERS));
  }
  if (c < 0) return std::unexpected(error_at_peek(syntax::EOF_LIST));
  return std::unexpected(error_at_peek(syntax::TRAILING_CHARACTERS));
}

// refuse_any calls this just after the opening brace: an empty {} is consumed whole so the error
// points past it, and then place sets the position.
void Reader::finish_object(Error& error) {
  if (error.has_position()) return;
  if (peek_non_ws() == '}') eat();
  place(error);
}

// Works like finish_object for arrays; a comma right after '[' is also consumed, with any
// whitespace after it, before the position is taken.
void Reader::finish_array(Error& error) {
  if (error.has_position()) return;
  int c = peek_non_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_non_ws();
  }
  place(error);
}

// Matches the rest of a literal after its first letter has been eaten; the error points at the
// byte that differs, or at the end of the input.
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (cur_ == end_) return std::unexpected(error_here(syntax::EOF_VALUE));
    char c = *cur_++;
    if (c != expected) return std::unexpected(error_here(syntax::EXPECTED_IDENT));
  }
  return {};
}

Result<Number> Reader::parse_number(bool skipping) {
  // A skipped number is only checked against the f64 range, which its digit counts settle
  // without converting it unless it lies at the very edge; the end of the text inside it
  // reads as a bad number.
  const std::string_view eof_text = skipping ? syntax::INVALID_NUMBER : syntax::EOF_VALUE;
  // start keeps the minus sign so that the from_chars fallback re-reads the whole number.
  const char* start = cur_;
  bool positive = true;
  if (*cur_ == '-') {
    ++cur_;
    positive = false;
  }
  if (cur_ == end_) return std::unexpected(error_here(eof_text));
  char first = *cur_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  bool nonzero = false;
  // The first digit counts even when it is 0, so 0.5 has 1 integer digit.
  std::size_t integer_digits = 1;
  if (first == '0') {
    // A leading zero may not be followed by another digit: 01 is invalid, while 0, 0.5 and 0e3 are
    // fine.
    if (is_digit(peek())) return std::unexpected(error_at_peek(syntax::INVALID_NUMBER));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (is_digit(peek())) {
      auto digit = static_cast<std::uint64_t>(*cur_ - '0');
      ++cur_;
      ++integer_digits;
      if (!overflow) {
        // Accumulation stops before significand*10+digit would pass 2^64-1. The number then
        // becomes a float, and the remaining digits are only counted.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
    }
  } else {
    return std::unexpected(error_here(syntax::INVALID_NUMBER));
  }
  bool is_float = overflow;
  std::int64_t first_nonzero = nonzero ? 0 : -1;  // index among the mantissa digits
  std::int64_t digit_index = static_cast<std::int64_t>(integer_digits);
  // While every digit fits, the fraction's digits go on into the significand.
  bool all_digits = !overflow;
  std::int64_t fraction_digits = 0;
  if (peek() == '.') {
    ++cur_;
    is_float = true;
    const char* digits = cur_;
    while (is_digit(peek())) {
      auto digit = static_cast<std::uint64_t>(*cur_ - '0');
      // Example: for 0.005e2 the integer 0 has index 0 and the fraction digits 0, 0, 5 have
      // indices 1 to 3, so first_nonzero is 3.
      if (digit != 0 && first_nonzero < 0) first_nonzero = digit_index;
      nonzero |= digit != 0;
      if (all_digits) {
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          all_digits = false;
        } else {
          significand = significand * 10 + digit;
          ++fraction_digits;
        }
      }
      ++digit_index;
      ++cur_;
    }
    // A point must be followed by at least one digit, so 1. and 1.e5 are refused.
    if (cur_ == digits) {
      if (cur_ == end_) return std::unexpected(error_at_peek(eof_text));
      return std::unexpected(error_at_peek(syntax::INVALID_NUMBER));
    }
  }
  std::int64_t exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    ++cur_;
    is_float = true;
    bool positive_exp = true;
    if (peek() == '+') {
      ++cur_;
    } else if (peek() == '-') {
      ++cur_;
      positive_exp = false;
    }
    if (cur_ == end_) return std::unexpected(error_here(eof_text));
    char c = *cur_++;
    if (!is_digit(c)) return std::unexpected(error_here(syntax::INVALID_NUMBER));
    std::int64_t exp = c - '0';
    while (is_digit(peek())) {
      exp = exp * 10 + (*cur_ - '0');
      ++cur_;
      // For an exponent past the int32 range, a nonzero mantissa with a positive sign is out of
      // range. Otherwise the value is zero, so the remaining digits are skipped and a signed zero
      // is returned.
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (nonzero && positive_exp) {
          return std::unexpected(error_here(syntax::NUMBER_OUT_OF_RANGE));
        }
        while (is_digit(peek()))
          ++cur_;
        return Number::of_float(positive ? 0.0 : -0.0);
      }
    }
    exponent = positive_exp ? exp : -exp;
  }
  Number n;
  // The decimal exponent of the first nonzero digit: the value lies in [10^m, 10^(m+1)).
  auto magnitude = [&] {
    // Example: 0.005e2 gives 1 - 3 - 1 + 2 = -1, and 0.5 lies in [10^-1, 10^0); 123.4 gives 3 - 0
    // - 1 + 0 = 2.
    return static_cast<std::int64_t>(integer_digits) - first_nonzero - 1 + exponent;
  };
  if (skipping) {
    constexpr std::int64_t EDGE = std::numeric_limits<double>::max_exponent10;
    // Below the largest decimal exponent of a double (308) the number is surely in range, and
    // above it surely not; exactly at it, as with 1.8e308, the number is converted to decide.
    if (!nonzero || magnitude() < EDGE) return n;
    if (magnitude() > EDGE) return std::unexpected(error_here(syntax::NUMBER_OUT_OF_RANGE));
  }
  // Numbers without a point or exponent stay integers: non-negative ones become unsigned, negative
  // ones signed down to -2^63.
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::unsigned_integer;
      n.unsigned_integer = significand;
      return n;
    }
    // 0 - significand wraps in unsigned arithmetic, and converting to int64 yields the negative
    // value, including -2^63 at the limit. -0 and anything below -2^63 fall through to a float.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::signed_integer;
      n.signed_integer = static_cast<std::int64_t>(0 - significand);
      return n;
    }
  }
  n.kind = Number::Kind::floating;
  // An exact significand and a power of ten both held exactly in an f64: one correctly
  // rounded operation gives the nearest f64, as the full conversion would.
  if (all_digits && significand <= (std::uint64_t{1} << 53)) {
    // Example: 1.25e1 has significand 125 and 2 fraction digits, so e10 is -1 and 125 / 10 gives
    // 12.5.
    std::int64_t e10 = exponent - fraction_digits;
    if (e10 >= -MAX_EXACT_POWER && e10 <= MAX_EXACT_POWER) {
      auto v = static_cast<double>(significand);
      v = e10 < 0 ? v / EXACT_POWERS[-e10] : v * EXACT_POWERS[e10];
      n.floating = positive ? v : -v;
      return n;
    }
  }
  double value = 0;
  // The slow path hands the original text to from_chars for a correctly rounded result.
  auto [ptr, ec] = std::from_chars(start, cur_, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small reads as zero.
    if (magnitude() >= 0) return std::unexpected(error_here(syntax::NUMBER_OUT_OF_RANGE));
    value = positive ? 0.0 : -0.0;
  }
  n.floating = value;
  return n;
}

Status Reader::parse_hex(std::uint16_t& out) {
  // With fewer than 4 bytes left, the cursor moves to the end so the error is reported there.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return std::unexpected(error_here(syntax::EOF_STRING));
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(*cur_++));
    if (h < 0) return std::unexpected(error_here(syntax::INVALID_ESCAPE));
    value = (value << 4) | static_cast<unsigned>(h);
  }
  out = static_cast<std::uint16_t>(value);
  return {};
}

Status Reader::parse_escape(std::string& out) {
  if (cur_ == end_) return std::unexpected(error_here(syntax::EOF_STRING));
  char c = *cur_++;
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error_here(syntax::INVALID_ESCAPE));
  }
  std::uint16_t n1 = 0;
  if (auto s = parse_hex(n1); !s) return s;
  // A unit in DC00–DFFF is a low surrogate and cannot start a pair.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
    return std::unexpected(error_here(syntax::LONE_LEADING_SURROGATE));
  }
  // Outside both surrogate ranges the unit is a code point by itself and is written as UTF-8.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    out.append(text::encode(n1).view());
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (cur_ == end_) return std::unexpected(error_here(syntax::EOF_STRING));
    if (*cur_++ != expected) {
      return std::unexpected(error_here(syntax::UNEXPECTED_END_OF_HEX_ESCAPE));
    }
  }
  std::uint16_t n2 = 0;
  if (auto s = parse_hex(n2); !s) return s;
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    return std::unexpected(error_here(syntax::LONE_LEADING_SURROGATE));
  }
  out.append(text::encode(
                 ((static_cast<char32_t>(n1 - 0xD800) << 10) | static_cast<char32_t>(n2 - 0xDC00)) +
                 0x10000)
                 .view());
  return {};
}

// Expects the cursor on the opening quote and leaves it after the closing one. Without escapes the
// result views the input; at the first escape, buffer is cleared and the text is assembled there
// from then on.
Result<std::string_view> Reader::parse_string(std::string& buffer) {
  ++cur_;  // the opening quote
  const char* start = cur_;
  bool decoded = false;
  bool bad_utf8 = false;
  for (;;) {
    // skip_plain jumps over plain bytes in blocks, and the byte loop finishes the tail and any
    // block flagged without an exact offset.
    cur_ = skip_plain(cur_, end_);
    while (cur_ != end_ && !is_special(static_cast<unsigned char>(*cur_)))
      ++cur_;
    if (cur_ == end_) return std::unexpected(error_here(syntax::EOF_STRING));
    auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      std::string_view text;
      if (decoded) {
        buffer.append(start, cur_);
        text = buffer;
      } else {
        text = std::string_view(start, static_cast<std::size_t>(cur_ - start));
      }
      ++cur_;
      // Invalid UTF-8 is reported only after the closing quote, so the whole string is consumed
      // first and the error points past it.
      if (bad_utf8) return std::unexpected(error_here(syntax::INVALID_CODE_POINT));
      return text;
    }
    if (c == '\\') {
      if (!decoded) {
        buffer.clear();
        decoded = true;
      }
      buffer.append(start, cur_);
      ++cur_;
      if (auto s = parse_escape(buffer); !s) return std::unexpected(std::move(s.error()));
      start = cur_;
      continue;
    }
    // The cursor steps over the control byte so that the error's column names it.
    if (c < 0x20) {
      ++cur_;
      return std::unexpected(error_here(syntax::CONTROL_CHARACTER));
    }
    // For a non-ASCII byte, one whole UTF-8 sequence is skipped; an invalid one is remembered and
    // stepped over one byte at a time.
    std::size_t n = text::sequence_length(cur_, end_);
    if (n == 0) {
      bad_utf8 = true;
      n = 1;
    }
    cur_ += n;
  }
}

Status Reader::parse_string_into(std::string& out) {
  auto text = parse_string(out);
  if (!text) return std::unexpected(std::move(text.error()));
  // When the text was decoded into out it is already in place; otherwise the view of the input is
  // copied.
  if (text->data() != out.data()) out.assign(*text);
  return {};
}

// Checks a value's syntax without building it; strings go through scratch_, and numbers are only
// checked against the double range.
Status Reader::skip_value() {
  int c = peek_non_ws();
  switch (c) {
    case -1:
      return std::unexpected(error_at_peek(syntax::EOF_VALUE));
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      return parse_ident("rue");
    case 'f':
      eat();
      return parse_ident("alse");
    case '"': {
      auto s = parse_string(scratch_);
      if (!s) return std::unexpected(std::move(s.error()));
      return {};
    }
    case '[':
    case '{':
      return skip_container(c);
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number(true);
        if (!n) return std::unexpected(std::move(n.error()));
        return {};
      }
      return std::unexpected(error_at_peek(syntax::EXPECTED_VALUE));
  }
}

// The opening byte is the one at the cursor on entry. enter is checked before it is consumed, and
// leave is called on each successful close. A comma right before the close fails as a missing
// value or key on the next pass, not as TRAILING_COMMA.
Status Reader::skip_container(int open) {
  if (auto s = enter(); !s) return s;
  eat();
  const int close = open == '[' ? ']' : '}';
  int c = peek_non_ws();
  if (c == close) {
    eat();
    leave();
    return {};
  }
  if (c < 0) {
    return std::unexpected(error_at_peek(open == '[' ? syntax::EOF_LIST : syntax::EOF_OBJECT));
  }
  for (;;) {
    if (open == '{') {
      c = peek_non_ws();
      if (c < 0) return std::unexpected(error_at_peek(syntax::EOF_OBJECT));
      if (c != '"') return std::unexpected(error_at_peek(syntax::KEY_MUST_BE_A_STRING));
      auto key = parse_string(scratch_);
      if (!key) return std::unexpected(std::move(key.error()));
      if (auto s = colon(); !s) return s;
    }
    if (auto s = skip_value(); !s) return s;
    c = peek_non_ws();
    if (c == ',') {
      eat();
      continue;
    }
    if (c == close) {
      eat();
      leave();
      return {};
    }
    if (c < 0) {
      return std::unexpected(error_at_peek(open == '[' ? syntax::EOF_LIST : syntax::EOF_OBJECT));
    }
    return std::unexpected(error_at_peek(open == '[' ? syntax::EXPECTED_LIST_COMMA_OR_END
                                                     : syntax::EXPECTED_OBJECT_COMMA_OR_END));
  }
}

// Builds a Value from the value at the cursor, replacing whatever out held. For literals the kind
// is set before the rest of the word is checked.
Status Reader::parse_value(Value& out) {
  int c = peek_non_ws();
  switch (c) {
    case -1:
      return std::unexpected(error_at_peek(syntax::EOF_VALUE));
    case 'n':
      eat();
      out.data().emplace<Value::Null>();
      return parse_ident("ull");
    case 't':
      eat();
      out.data() = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out.data() = false;
      return parse_ident("alse");
    case '"': {
      auto& text = out.data().emplace<std::string>();
      return parse_string_into(text);
    }
    case '[':
    case '{':
      return parse_container(out, c);
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        switch (n->kind) {
          case Number::Kind::unsigned_integer:
            out.data() = n->unsigned_integer;
            break;
          case Number::Kind::signed_integer:
            out.data() = n->signed_integer;
            break;
          case Number::Kind::floating:
            out.data() = n->floating;
            break;
        }
        return {};
      }
      return std::unexpected(error_at_peek(syntax::EXPECTED_VALUE));
  }
}

// Elements are parsed straight into the array or object. Members keep input order, and duplicate
// keys stay as separate members. Each key is copied out of its view before the value is parsed,
// since nested parsing may reuse scratch_.
Status Reader::parse_container(Value& out, int open) {
  if (auto s = enter(); !s) return s;
  eat();
  bool first = true;
  if (open == '[') {
    auto& array = out.data().emplace<Value::Array>();
    for (;;) {
      auto more = next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = parse_value(array.emplace_back()); !s) return s;
    }
    leave();
    return end_array();
  }
  auto& object = out.data().emplace<Value::Object>();
  for (;;) {
    std::string_view key;
    auto more = next_key(first, key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto& member = object.emplace_back();
    member.key.assign(key);
    if (auto s = colon(); !s) return s;
    if (auto s = parse_value(member.value); !s) return s;
  }
  leave();
  return end_object();
}

// Builds the invalid-type error for whatever value starts at the cursor. Scalars are consumed so
// the error points past them, while a container is only peeked and its bracket left unread. A
// malformed scalar returns its syntax error instead.
Error Reader::peek_invalid_type(std::string_view expected) {
  int c = peek_non_ws();
  Error error;
  switch (c) {
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return std::move(s.error());
      error = invalid_type(Unexpected::null(), expected);
      break;
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return std::move(s.error());
      error = invalid_type(Unexpected::of(true), expected);
      break;
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return std::move(s.error());
      error = invalid_type(Unexpected::of(false), expected);
      break;
    case '"': {
      auto s = parse_string(scratch_);
      if (!s) return std::move(s.error());
      error = invalid_type(Unexpected::of_string(*s), expected);
      break;
    }
    case '[':
      error = invalid_type(Unexpected::sequence(), expected);
      break;
    case '{':
      error = invalid_type(Unexpected::map(), expected);
      break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return std::move(n.error());
        error = invalid_type(n->unexpected(), expected);
        break;
      }
      return error_at_peek(syntax::EXPECTED_VALUE);
  }
  place(error);
  return error;
}

// Works like peek_invalid_type, but for a container it enters and eats the opening bracket, and
// finish_array or finish_object may consume a close that follows at once.
Error Reader::refuse_any(std::string_view expected) {
  int c = peek_non_ws();
  if (c < 0) return error_at_peek(syntax::EOF_VALUE);
  if (c != '[' && c != '{') return peek_invalid_type(expected);
  if (auto s = enter(); !s) return std::move(s.error());
  eat();
  Error error = invalid_type(c == '[' ? Unexpected::sequence() : Unexpected::map(), expected);
  if (c == '[') {
    finish_array(error);
  } else {
    finish_object(error);
  }
  leave();
  return error;
}

// After the top-level value only whitespace may remain.
Status Reader::end() {
  if (peek_non_ws() >= 0) return std::unexpected(error_at_peek(syntax::TRAILING_CHARACTERS));
  return {};
}

}  // namespace platform::json
