// Flattened records: one pass straight from the text into every level, and the exact layered
// reading over buffered entries that names the first error of a faulty object.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform_json/record_read.hpp"

namespace platform::json {

namespace detail {

struct ChainEnd {
  static constexpr std::size_t total = 0;
  template <class Names, class Fns>
  static constexpr void fill(Names&, Fns&, std::size_t) {}
  template <class Seen, class Root>
  static Status finish(const Seen&, std::size_t, Root&) {
    return {};
  }
};

template <class Root, class Layer, auto... Path>
struct ChainLayer;

template <class Root, class Layer, bool Flattened, auto... Path>
struct NextLayer {
  using type = ChainEnd;
};
template <class Root, class Layer, auto... Path>
struct NextLayer<Root, Layer, true, Path...> {
  using type = ChainLayer<Root, typename Ops<Layer>::Table::flatten_type::inner_type, Path...,
                          record_table<Layer>.flatten.member>;
};

// One level of a flattened chain, reached from the root through the members `Path`.
template <class Root, class Layer, auto... Path>
struct ChainLayer {
  using O = Ops<Layer>;
  using Next = typename NextLayer<Root, Layer, O::Table::flattened, Path...>::type;
  static constexpr std::size_t total = O::N + Next::total;

  // clang-format off
  static Layer& get(Root& root) { return (root .* ... .* Path); }
  // clang-format on

  template <std::size_t I>
  static Status quick_at(Reader& reader, Root& root) {
    constexpr const auto& f = O::template field<I>();
    return read_quick(f.kind, reader, get(root).*(f.member));
  }

  template <class Names, class Fns>
  static constexpr void fill(Names& names, Fns& fns, std::size_t offset) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((names[offset + I] = O::names[I], fns[offset + I] = &quick_at<I>), ...);
    }
    (std::make_index_sequence<O::N>{});
    Next::fill(names, fns, offset + O::N);
  }

  template <class Seen>
  static Status finish(const Seen& seen, std::size_t offset, Root& root) {
    if (auto s = O::finish(seen, offset, get(root)); !s) return s;
    return Next::finish(seen, offset + O::N, root);
  }
};

// Every key of every level in one index.
template <class Root>
struct Chain {
  using First = ChainLayer<Root, Root>;
  static constexpr std::size_t N = First::total;
  using Fn = Status (*)(Reader&, Root&);
  struct Tables {
    std::array<std::string_view, N> names{};
    std::array<Fn, N> readers{};
  };
  static constexpr Tables tables = [] {
    Tables t{};
    First::fill(t.names, t.readers, 0);
    return t;
  }();
  static_assert(all_distinct(tables.names), "two levels of a flattened record share a key");
  static constexpr KeyIndex<N> index{tables.names};
};

// One pass at '{': true when the whole object was read into every level. Any fault gives
// false; the object is then read again exactly.
template <class Root>
bool read_chain_quick(Reader& reader, Root& out) {
  using C = Chain<Root>;
  if (!reader.enter()) return false;
  reader.eat();
  Bits<C::N> seen;
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = reader.next_key(first, key);
    if (!more) return false;
    if (!*more) break;
    int i = C::index.find(key);
    if (!reader.colon()) return false;
    if (i < 0) {
      if (!reader.skip_value()) return false;
      continue;
    }
    auto at = static_cast<std::size_t>(i);
    if (seen.test(at)) return false;
    seen.set(at);
    if (!C::tables.readers[at](reader, out)) return false;
  }
  reader.leave();
  if (!reader.end_object()) return false;
  return C::First::finish(seen, 0, out).has_value();
}

// The layered reading at '{': the outer level reads its own keys straight from the text and
// buffers all others; then each embedded level reads from the entries handed on to it.
template <class T>
Status read_flattened_exact(Reader& reader, T& out) {
  using O = Ops<T>;
  if (auto s = reader.enter(); !s) return s;
  reader.eat();
  std::vector<Member> buffer;
  auto status = [&]() -> Status {
    Bits<O::N> seen;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = reader.next_key(first, key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      int i = O::index.find(key);
      if (i < 0) {
        auto& entry = buffer.emplace_back();
        entry.key.assign(key);
        if (auto s = reader.colon(); !s) return s;
        if (auto s = reader.parse_value(entry.value); !s) return s;
        continue;
      }
      auto at = static_cast<std::size_t>(i);
      if (seen.test(at)) return std::unexpected(duplicate_field(O::names[at]));
      seen.set(at);
      if (auto s = reader.colon(); !s) return s;
      if (auto s = O::direct[at](reader, out); !s) return s;
    }
    if (auto s = O::finish(seen, 0, out); !s) return s;
    return read_entries(buffer, out.*(O::table.flatten.member));
  }();
  reader.leave();
  if (!status) {
    reader.finish_object(status.error());
    return status;
  }
  return reader.end_object();
}

// One pass of a value of any type, for a caller that reads the whole text again exactly when
// it fails: a flattened record without its own fallback, any other by its quick reading.
template <class T>
bool read_one_pass(Reader& reader, T& out) {
  if constexpr (Described<T> && !requires { json_kind(Tag<T>{}); }) {
    if constexpr (Ops<T>::Table::flattened) {
      return reader.peek_non_ws() == '{' && read_chain_quick(reader, out);
    } else {
      return read_quick(default_kind<T>(), reader, out).has_value();
    }
  } else {
    return read_quick(default_kind<T>(), reader, out).has_value();
  }
}

}  // namespace detail

// A flattened record at '{': a valid object gives the same record on either reading, so the
// one pass is tried first and only a faulty object is read again to name its first error.
template <Described T>
Status read_flattened(Reader& reader, T& out) {
  auto mark = reader.mark();
  if (detail::read_chain_quick(reader, out)) return {};
  reader.reset(mark);
  out = T{};
  return detail::read_flattened_exact(reader, out);
}

}  // namespace platform::json
