// Reading records by their tables: objects, positional arrays and buffered entries.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_json/record.hpp"

namespace platform::json {

namespace detail {

// The compiled table of T: key index and one reader per field and road.
template <class T>
struct Ops {
  static constexpr const auto& table = record_table<T>;
  using Table = std::remove_cvref_t<decltype(record_table<T>)>;
  static constexpr std::size_t N = Table::size;

  template <std::size_t I>
  static constexpr const auto& field() {
    return std::get<I>(table.fields);
  }

  static constexpr std::array<std::string_view, N> names =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(table.fields).name...};
  }
  (std::make_index_sequence<N>{});
  static_assert(all_distinct(names), "two fields of a record share a key");
  static constexpr KeyIndex<N> index{names};

  template <std::size_t I>
  static Status direct_at(Reader& reader, T& out) {
    constexpr const auto& f = field<I>();
    return f.kind.read(reader, out.*(f.member));
  }
  template <std::size_t I>
  static Status buffered_at(const Value& value, T& out) {
    constexpr const auto& f = field<I>();
    return f.kind.read(value, out.*(f.member));
  }

  using DirectFn = Status (*)(Reader&, T&);
  using BufferedFn = Status (*)(const Value&, T&);
  static constexpr std::array<DirectFn, N> direct =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<DirectFn, N>{&direct_at<I>...};
  }
  (std::make_index_sequence<N>{});
  static constexpr std::array<BufferedFn, N> buffered =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<BufferedFn, N>{&buffered_at<I>...};
  }
  (std::make_index_sequence<N>{});

  // A field not given: its default, none, or "missing field".
  template <std::size_t I>
  static Status absent(T& out) {
    constexpr const auto& f = field<I>();
    if constexpr (f.sort == Sort::required) {
      return std::unexpected(missing_field(f.name));
    } else if constexpr (f.sort == Sort::optional) {
      (out.*(f.member)).reset();
    } else {
      f.set_default(out.*(f.member));
    }
    return {};
  }

  // A field left off at the end of the array form.
  template <std::size_t I>
  static Status left_off(T& out) {
    constexpr const auto& f = field<I>();
    if (!f.may_end_array) return std::unexpected(invalid_length_of(I, table.expecting, N));
    if constexpr (f.sort == Sort::optional) {
      (out.*(f.member)).reset();
    } else if constexpr (f.sort == Sort::defaulted) {
      f.set_default(out.*(f.member));
    }
    return {};
  }

  // After the entries: the fields not seen, in declaration order.
  template <class Seen>
  static Status finish(const Seen& seen, std::size_t offset, T& out) {
    Status status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((seen.test(offset + I) || (status = absent<I>(out)).has_value()) && ...);
    }
    (std::make_index_sequence<N>{});
    return status;
  }
};

inline const Member& entry_of(const Member& member) {
  return member;
}
inline const Member& entry_of(const Member* member) {
  return *member;
}

}  // namespace detail

// The members of an object whose '{' was eaten, up to the '}' (left unread). `first` is false
// when a member was read already; a key equal to `reserved` is a duplicate.
template <Described T>
Status read_object_body(Reader& reader, T& out, bool first = true, std::string_view reserved = {}) {
  using O = detail::Ops<T>;
  Bits<O::N> seen;
  for (;;) {
    std::string_view key;
    auto more = reader.next_key(first, key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    int i = O::index.find(key);
    if (i < 0) {
      if (!reserved.empty() && key == reserved) {
        return std::unexpected(duplicate_field(reserved));
      }
      if (auto s = reader.colon(); !s) return s;
      if (auto s = reader.skip_value(); !s) return s;
      continue;
    }
    auto at = static_cast<std::size_t>(i);
    if (seen.test(at)) return std::unexpected(duplicate_field(O::names[at]));
    seen.set(at);
    if (auto s = reader.colon(); !s) return s;
    if (auto s = O::direct[at](reader, out); !s) return s;
  }
  return O::finish(seen, 0, out);
}

// The elements of an array whose '[' was eaten, one per field; the ']' and anything after the
// last field are left to the caller.
template <Described T>
Status read_positional_body(Reader& reader, T& out, bool first = true) {
  using O = detail::Ops<T>;
  Status status;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      auto more = reader.next_element(first);
      if (!more) {
        status = std::unexpected(std::move(more.error()));
      } else if (*more) {
        status = O::template direct_at<K>(reader, out);
      } else {
        status = O::template left_off<K>(out);
      }
      return status.has_value();
    };
    (void)one;
    (void)(one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<O::N>{});
  return status;
}

// Buffered elements, one per field; surplus elements are an invalid length.
template <Described T>
Status read_positional_values(std::span<const Value> elements, T& out) {
  using O = detail::Ops<T>;
  Status status;
  std::size_t consumed = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      if (K < elements.size()) {
        ++consumed;
        status = O::template buffered_at<K>(elements[K], out);
      } else {
        status = O::template left_off<K>(out);
      }
      return status.has_value();
    };
    (void)one;
    (void)(one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<O::N>{});
  if (status && elements.size() > consumed) {
    return std::unexpected(invalid_length_in_sequence(elements.size(), consumed));
  }
  return status;
}

// Buffered entries (Members or pointers to them) in text order. A flattened record takes its
// own keys and hands the others, in order, to the record it embeds.
template <Described T, class Entries>
Status read_entries(const Entries& entries, T& out) {
  using O = detail::Ops<T>;
  Bits<O::N> seen;
  std::vector<const Member*> kept;
  for (const auto& item : entries) {
    const Member& entry = detail::entry_of(item);
    int i = O::index.find(entry.key);
    if (i < 0) {
      if constexpr (O::Table::flattened) kept.push_back(&entry);
      continue;
    }
    auto at = static_cast<std::size_t>(i);
    if (seen.test(at)) return std::unexpected(duplicate_field(O::names[at]));
    seen.set(at);
    if (auto s = O::buffered[at](entry.value, out); !s) return s;
  }
  if (auto s = O::finish(seen, 0, out); !s) return s;
  if constexpr (O::Table::flattened) {
    return read_entries(kept, out.*(O::table.flatten.member));
  }
  return {};
}

template <Described T>
Status read_flattened(Reader& reader, T& out);

// The kind of a described record.
template <class T>
struct RecordKind {
  using value_type = T;

  Status read(Reader& reader, T& out) const {
    using O = detail::Ops<T>;
    constexpr const auto& table = O::table;
    int c = reader.peek_non_ws();
    if (c == '{') {
      if constexpr (O::Table::flattened) {
        return read_flattened(reader, out);
      } else {
        if (auto s = reader.enter(); !s) return s;
        reader.eat();
        auto s = read_object_body(reader, out);
        reader.leave();
        if (!s) {
          reader.finish_object(s.error());
          return s;
        }
        return reader.end_object();
      }
    }
    if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
    if constexpr (table.forms == Forms::object_or_array) {
      if (c == '[') {
        if (auto s = reader.enter(); !s) return s;
        reader.eat();
        auto s = read_positional_body(reader, out);
        reader.leave();
        if (!s) {
          reader.finish_array(s.error());
          return s;
        }
        return reader.end_array();
      }
    }
    if constexpr (table.forms == Forms::object_untagged) {
      if (c == '[') return std::unexpected(reader.refuse_any(table.expecting));
    }
    return std::unexpected(reader.peek_invalid_type(table.expecting));
  }

  Status read(const Value& value, T& out) const {
    using O = detail::Ops<T>;
    if (const auto* object = value.object()) return read_entries(*object, out);
    if constexpr (O::table.forms == Forms::object_or_array) {
      if (const auto* array = value.array()) return read_positional_values(*array, out);
    }
    return std::unexpected(invalid_type(value.unexpected(), O::table.expecting));
  }
};

}  // namespace platform::json
