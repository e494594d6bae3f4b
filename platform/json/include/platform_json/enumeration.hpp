// Enumerations read by name: a string, or a one-key object whose value is null.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform_json/error.hpp"
#include "platform_json/reader.hpp"
#include "platform_json/value.hpp"

namespace platform::json {

// The index of a variant named straight from the text: a string, or {"name": null}; anything
// else is "expected value".
Result<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> names);
// The same from a buffered value: a string, or a one-key object whose value is null (or an
// empty object when `empty_object_as_null`).
Result<std::size_t> read_variant_name(const Value& value, std::span<const std::string_view> names,
                                      bool empty_object_as_null);
// A variant identifier straight from the text: a string only ("variant identifier").
Result<std::size_t> read_variant_identifier(Reader& reader,
                                            std::span<const std::string_view> names);
// A variant identifier from a buffered value: a string, or the variant's index from 0.
Result<std::size_t> read_variant_identifier(const Value& value,
                                            std::span<const std::string_view> names);
// The index of `name`, or the unknown-variant error.
Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names);

// E's enumerators are 0, 1, ... in the order of `names`.
template <class E, std::size_t N>
struct Enumeration {
  using value_type = E;
  static constexpr std::string_view expecting = "string or map";
  std::array<std::string_view, N> names;
  bool empty_object_as_null = false;

  // From buffered values an empty object is also taken in place of the null.
  constexpr Enumeration accepting_empty_object() const {
    Enumeration copy = *this;
    copy.empty_object_as_null = true;
    return copy;
  }

  Status read(Reader& reader, E& out) const {
    auto index = read_variant_name(reader, names);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
  Status read(const Value& value, E& out) const {
    auto index = read_variant_name(value, names, empty_object_as_null);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
};

template <class E, class... Names>
constexpr Enumeration<E, sizeof...(Names)> enumeration(Names... names) {
  return {{std::string_view(names)...}};
}

}  // namespace platform::json
