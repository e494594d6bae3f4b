// Field kinds: how one JSON value becomes one C++ value, straight from the text or buffered.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform_json/error.hpp"
#include "platform_json/reader.hpp"
#include "platform_json/value.hpp"

namespace platform::json {

// A kind names its C++ type and reads it from both roads. Errors read straight from the text
// carry the reader's position; errors from buffered values carry none (the enclosing reader
// places them).
template <class K>
concept FieldKind = requires(const K& kind, Reader& reader, const Value& value,
                             typename K::value_type& out) {
  { kind.read(reader, out) } -> std::same_as<Status>;
  { kind.read(value, out) } -> std::same_as<Status>;
};

// The one-pass reader of flattened records may use a faster direct reading that gives up on
// some valid inputs (it then reads again exactly); by default it is the plain direct one.
template <class K, class T>
Status read_quick(const K& kind, Reader& reader, T& out) {
  if constexpr (requires { kind.read_quick(reader, out); }) {
    return kind.read_quick(reader, out);
  } else {
    return kind.read(reader, out);
  }
}

struct Text {
  using value_type = std::string;
  static constexpr std::string_view expecting = "a string";
  Status read(Reader& reader, std::string& out) const;
  Status read(const Value& value, std::string& out) const;
};

struct Boolean {
  using value_type = bool;
  static constexpr std::string_view expecting = "a boolean";
  Status read(Reader& reader, bool& out) const;
  Status read(const Value& value, bool& out) const;
};

// One Unicode scalar value given as a string of exactly one character.
struct Character {
  using value_type = char32_t;
  static constexpr std::string_view expecting = "a character";
  Status read(Reader& reader, char32_t& out) const;
  Status read(const Value& value, char32_t& out) const;
};

// Numbers: T is the C++ type, the expecting text names it in errors.
template <class T>
struct NumberKind {
  using value_type = T;
  std::string_view expecting;
  Status read(Reader& reader, T& out) const;
  Status read(const Value& value, T& out) const;
};

inline constexpr NumberKind<double> F64{"f64"};
inline constexpr NumberKind<float> F32{"f32"};
inline constexpr NumberKind<std::int32_t> I32{"i32"};
inline constexpr NumberKind<std::int64_t> I64{"i64"};
inline constexpr NumberKind<std::uint32_t> U32{"u32"};
inline constexpr NumberKind<std::uint64_t> U64{"u64"};
inline constexpr NumberKind<std::uint64_t> USIZE{"usize"};

// Converts a number to T; the error has no position.
template <class T>
Status convert_number(const Number& number, T& out, std::string_view expecting);

extern template struct NumberKind<double>;
extern template struct NumberKind<float>;
extern template struct NumberKind<std::int32_t>;
extern template struct NumberKind<std::int64_t>;
extern template struct NumberKind<std::uint32_t>;
extern template struct NumberKind<std::uint64_t>;

// A string turned into T by a caller's function; its failure text is the whole message.
template <class T, class E>
struct Converted {
  using value_type = T;
  std::string_view expecting;
  std::expected<T, E> (*convert)(std::string_view);

  Status read(Reader& reader, T& out) const {
    int c = reader.peek_non_ws();
    if (c == '"') {
      auto text = reader.parse_string();
      if (!text) return std::unexpected(std::move(text.error()));
      auto s = apply(*text, out);
      if (!s) reader.place(s.error());
      return s;
    }
    if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
    return std::unexpected(reader.peek_invalid_type(expecting));
  }
  Status read(const Value& value, T& out) const {
    if (const auto* text = value.string()) return apply(*text, out);
    return std::unexpected(invalid_type(value.unexpected(), expecting));
  }

 private:
  Status apply(std::string_view text, T& out) const {
    auto converted = convert(text);
    if (!converted) {
      if constexpr (std::is_convertible_v<const E&, std::string_view>) {
        return std::unexpected(custom_error(std::string(std::string_view(converted.error()))));
      } else {
        return std::unexpected(custom_error(fmt::format("{}", converted.error())));
      }
    }
    out = std::move(*converted);
    return {};
  }
};

template <class T, class E>
constexpr Converted<T, E> converted(std::string_view expecting,
                                    std::expected<T, E> (*convert)(std::string_view)) {
  return {expecting, convert};
}

// An array whose elements are all of one kind.
template <FieldKind K>
struct List {
  using value_type = std::vector<typename K::value_type>;
  static constexpr std::string_view expecting = "a sequence";
  K element;

  Status read(Reader& reader, value_type& out) const {
    int c = reader.peek_non_ws();
    if (c != '[') {
      if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
      return std::unexpected(reader.peek_invalid_type(expecting));
    }
    if (auto s = reader.enter(); !s) return s;
    reader.eat();
    out.clear();
    bool first = true;
    for (;;) {
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = element.read(reader, out.emplace_back()); !s) {
        reader.finish_array(s.error());
        return s;
      }
    }
    reader.leave();
    return reader.end_array();
  }

  Status read(const Value& value, value_type& out) const {
    const auto* array = value.array();
    if (array == nullptr) return std::unexpected(invalid_type(value.unexpected(), expecting));
    out.clear();
    out.reserve(array->size());
    for (const auto& item : *array) {
      if (auto s = element.read(item, out.emplace_back()); !s) return s;
    }
    return {};
  }
};

// Null gives none; any other value is read by the inner kind.
template <FieldKind K>
struct Optional {
  using value_type = std::optional<typename K::value_type>;
  K inner;

  Status read(Reader& reader, value_type& out) const {
    if (reader.peek_non_ws() == 'n') {
      reader.eat();
      out.reset();
      return reader.parse_ident("ull");
    }
    return inner.read(reader, out.emplace());
  }
  Status read_quick(Reader& reader, value_type& out) const {
    if (reader.peek_non_ws() == 'n') {
      reader.eat();
      out.reset();
      return reader.parse_ident("ull");
    }
    return json::read_quick(inner, reader, out.emplace());
  }
  Status read(const Value& value, value_type& out) const {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    return inner.read(value, out.emplace());
  }
};

}  // namespace platform::json
