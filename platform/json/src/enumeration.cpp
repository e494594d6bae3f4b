/*
 * Maps a variant name to its index in a list of names, from streaming text or from a parsed Value.
 * A variant may be written as a bare string or as a one-key object whose value is null, the unit.
 * The Value form may also take an empty object as that unit, and read_variant_identifier on a
 * Value also accepts a numeric index. Lookup errors carry no position, so the Reader paths attach
 * the cursor's position with place.
 */
#include "platform_json/enumeration.hpp"

namespace platform::json {

namespace {
constexpr std::string_view VARIANT_IDENTIFIER = "variant identifier";
constexpr std::string_view UNIT = "unit";
constexpr std::string_view SINGLE_KEY = "map with a single key";
}  // namespace

// Linear search in list order, so with duplicate names the first match wins. Example: "b" in
// {"a","b"} gives 1, while a name not listed yields unknown_variant quoting every name.
Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, names));
}

Result<std::size_t> read_variant_identifier(Reader& reader,
                                            std::span<const std::string_view> names) {
  int c = reader.peek_non_ws();
  if (c == '"') {
    auto text = reader.parse_string();
    if (!text) return std::unexpected(std::move(text.error()));
    auto index = find_variant(*text, names);
    // The string is already consumed, so the lookup error is placed just after its closing quote.
    if (!index) reader.place(index.error());
    return index;
  }
  if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  return std::unexpected(reader.peek_invalid_type(VARIANT_IDENTIFIER));
}

Result<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> names) {
  int c = reader.peek_non_ws();
  // A bare string names the variant directly; otherwise only the form {"name": null} is accepted.
  if (c == '"') return read_variant_identifier(reader, names);
  if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  if (c != '{') return std::unexpected(reader.error_at_peek(syntax::EXPECTED_VALUE));
  // enter is checked before the brace is consumed, and leave below closes the level once the null
  // has been read.
  if (auto s = reader.enter(); !s) return std::unexpected(std::move(s.error()));
  reader.eat();
  auto index = read_variant_identifier(reader, names);
  if (!index) return index;
  if (auto s = reader.colon(); !s) return std::unexpected(std::move(s.error()));
  c = reader.peek_non_ws();
  // Only the literal null counts as the unit value; anything else is described as a wrong type by
  // peek_invalid_type, which consumes it when it is a scalar.
  if (c == 'n') {
    reader.eat();
    if (auto s = reader.parse_ident("ull"); !s) return std::unexpected(std::move(s.error()));
  } else if (c < 0) {
    return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
  } else {
    return std::unexpected(reader.peek_invalid_type(UNIT));
  }
  reader.leave();
  c = reader.peek_non_ws();
  if (c == '}') {
    reader.eat();
    return index;
  }
  if (c < 0) return std::unexpected(reader.error_here(syntax::EOF_OBJECT));
  return std::unexpected(reader.error_here(syntax::EXPECTED_VALUE));
}

Result<std::size_t> read_variant_name(const Value& value, std::span<const std::string_view> names,
                                      bool empty_object_as_null) {
  if (const auto* text = value.string()) return find_variant(*text, names);
  const auto* object = value.object();
  if (object == nullptr) {
    return std::unexpected(invalid_type(value.unexpected(), "string or map"));
  }
  // Exactly one member is required: {} and {"a":null,"b":null} are both refused as invalid values.
  if (object->size() != 1) {
    return std::unexpected(invalid_value(Unexpected::map(), SINGLE_KEY));
  }
  const Member& only = object->front();
  auto index = find_variant(only.key, names);
  if (!index) return index;
  if (only.value.is_null()) return index;
  // With the flag set, {"name": {}} is accepted just like {"name": null}.
  if (empty_object_as_null && only.value.object() != nullptr && only.value.object()->empty()) {
    return index;
  }
  return std::unexpected(invalid_type(only.value.unexpected(), UNIT));
}

Result<std::size_t> read_variant_identifier(const Value& value,
                                            std::span<const std::string_view> names) {
  if (const auto* text = value.string()) return find_variant(*text, names);
  if (const auto* index = value.unsigned_integer()) {
    // Example: with 3 names, 2 gives index 2, while 3 is refused as expecting "variant index 0 <=
    // i < 3".
    if (*index < names.size()) return static_cast<std::size_t>(*index);
    return std::unexpected(invalid_value(Unexpected::of_unsigned(*index),
                                         fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return std::unexpected(invalid_type(value.unexpected(), VARIANT_IDENTIFIER));
}

}  // namespace platform::json
