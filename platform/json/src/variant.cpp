/*
 * Resolves which variant a text names, given the list of accepted names. A leading digit is read
 * as a number and used as an index into the names. Anything else goes to read_variant_identifier.
 */
#include "platform_json/variant.hpp"

namespace platform::json::detail {

// The result is an index into names.
Result<std::size_t> read_quick_identifier(Reader& reader, std::span<const std::string_view> names) {
  int c = reader.peek_non_ws();
  if (c >= '0' && c <= '9') {
    auto number = reader.parse_number();
    if (!number) return std::unexpected(std::move(number.error()));
    // Only an unsigned integer below names.size() is accepted. With three names, `2` yields index
    // 2, while `3` or `1.0` fall through to the error below.
    if (number->kind == Number::Kind::unsigned_integer && number->unsigned_integer < names.size()) {
      return static_cast<std::size_t>(number->unsigned_integer);
    }
    return std::unexpected(reader.error_here(syntax::EXPECTED_VALUE));
  }
  // Text that does not start with a digit, including `-1`, goes to the name-based reader.
  return read_variant_identifier(reader, names);
}

}  // namespace platform::json::detail
