// Record tables: a record is declared once as a table of fields and read on both roads.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform_json/enumeration.hpp"
#include "platform_json/kinds.hpp"

namespace platform::json {

template <class T>
struct Tag {};

// Customisation points, found by argument-dependent lookup in the namespace of T:
//   constexpr auto json_record(platform::json::Tag<T>);  // the record table of T
//   constexpr auto json_kind(platform::json::Tag<T>);    // the kind that reads a T
void json_record() = delete;
void json_kind() = delete;

template <class T>
concept Described = requires {
  json_record(Tag<T>{});
};

template <class T>
struct RecordKind;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The kind that reads a T unless a field names another one.
template <class T>
constexpr auto default_kind() {
  if constexpr (requires { json_kind(Tag<T>{}); }) {
    return json_kind(Tag<T>{});
  } else if constexpr (Described<T>) {
    return RecordKind<T>{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Text{};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Boolean{};
  } else if constexpr (std::is_same_v<T, double>) {
    return F64;
  } else if constexpr (std::is_same_v<T, float>) {
    return F32;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return I32;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return I64;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return U32;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return U64;
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return Character{};
  } else if constexpr (IsVector<T>::value) {
    return List<decltype(default_kind<typename T::value_type>())>{
        default_kind<typename T::value_type>()};
  } else if constexpr (IsOptional<T>::value) {
    return Optional<decltype(default_kind<typename T::value_type>())>{
        default_kind<typename T::value_type>()};
  } else {
    static_assert(sizeof(T) == 0, "no JSON kind for this type: name one in the field");
  }
}

enum class Sort : std::uint8_t {
  required,   // absent: "missing field"
  optional,   // absent or null: none
  defaulted,  // absent: the default; null is read by the kind
};

// Which JSON forms a record accepts.
enum class Forms : std::uint8_t {
  object,           // an object only; any other value is refused where it stands
  object_or_array,  // an object, or an array of the field values in declaration order
  object_untagged,  // an object only; an array is entered before it is refused
};

template <class M>
void value_initialise(M& member) {
  member = M{};
}

template <class Owner, class Member, FieldKind K>
struct Field {
  using owner_type = Owner;
  using member_type = Member;
  std::string_view name;
  Member Owner::*member;
  K kind;
  Sort sort;
  // May be left off at the end of the array form (defaulted fields always may).
  bool may_end_array;
  void (*set_default)(Member&);
};

// required("symbol", &Alert::symbol [, kind])
template <class Owner, class Member, class K = decltype(default_kind<Member>())>
constexpr auto required(std::string_view name, Member Owner::*member,
                        K kind = default_kind<Member>()) {
  return Field<Owner, Member, K>{name, member, kind, Sort::required, false, nullptr};
}

// optional("rsi", &Reversal::rsi [, kind of the inner value]); the member is a std::optional.
template <class Owner, class Inner, class K = decltype(default_kind<Inner>())>
constexpr auto optional(std::string_view name, std::optional<Inner> Owner::*member,
                        K kind = default_kind<Inner>()) {
  return Field<Owner, std::optional<Inner>, Optional<K>>{name,           member, Optional<K>{kind},
                                                         Sort::optional, false,  nullptr};
}

// An optional field that may also be left off at the end of the array form.
template <class Owner, class Inner, class K = decltype(default_kind<Inner>())>
constexpr auto optional_trailing(std::string_view name, std::optional<Inner> Owner::*member,
                                 K kind = default_kind<Inner>()) {
  auto field = optional(name, member, kind);
  field.may_end_array = true;
  return field;
}

// defaulted("total_points", &Evaluation::total_points [, kind [, setter]]): absent gives the
// value-initialised member unless a setter is given.
template <class Owner, class Member, class K = decltype(default_kind<Member>())>
constexpr auto defaulted(std::string_view name, Member Owner::*member,
                         K kind = default_kind<Member>(),
                         void (*set_default)(Member&) = &value_initialise<Member>) {
  return Field<Owner, Member, K>{name, member, kind, Sort::defaulted, true, set_default};
}

struct NoFlatten {};
template <class Owner, class Inner>
struct Flatten {
  using inner_type = Inner;
  Inner Owner::*member;
};

template <class T, class FlattenT, class... Fields>
struct RecordTable {
  using record_type = T;
  using flatten_type = FlattenT;
  static constexpr std::size_t size = sizeof...(Fields);
  static constexpr bool flattened = !std::is_same_v<FlattenT, NoFlatten>;

  std::string_view expecting;  // "struct NewsContext": names the record in errors
  Forms forms;
  std::tuple<Fields...> fields;
  FlattenT flatten;
};

// A record with its own fields only.
template <class T, class... Fields>
constexpr auto record(std::string_view expecting, Forms forms, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner_type, T> && ...));
  return RecordTable<T, NoFlatten, Fields...>{expecting, forms, {fields...}, {}};
}

// A record whose member `embedded` is written flat into the same object. Only an object
// is accepted; its own fields are checked before the embedded record is read.
template <class T, class Inner, class... Fields>
constexpr auto flattened(std::string_view expecting, Inner T::*embedded, Fields... fields) {
  static_assert(Described<Inner>, "the embedded record needs a record table");
  static_assert((std::is_same_v<typename Fields::owner_type, T> && ...));
  return RecordTable<T, Flatten<T, Inner>, Fields...>{
      expecting, Forms::object, {fields...}, Flatten<T, Inner>{embedded}};
}

template <Described T>
inline constexpr auto record_table = json_record(Tag<T>{});

// A compile-time open-addressing table from key to field index.
template <std::size_t N>
struct KeyIndex {
  static constexpr std::size_t SLOTS = std::bit_ceil(N * 2 + 2);

  static constexpr std::size_t hash(std::string_view key) {
    std::size_t h = key.size();
    if (!key.empty()) {
      h = h * 131 + static_cast<unsigned char>(key[0]);
      h = h * 131 + static_cast<unsigned char>(key[key.size() - 1]);
      h = h * 131 + static_cast<unsigned char>(key[key.size() / 2]);
    }
    return (h ^ (h >> 7)) & (SLOTS - 1);
  }

  constexpr explicit KeyIndex(const std::array<std::string_view, N>& keys) : names(keys) {
    slots.fill(-1);
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t h = hash(keys[i]);
      while (slots[h] >= 0)
        h = (h + 1) & (SLOTS - 1);
      slots[h] = static_cast<std::int16_t>(i);
    }
  }

  // The field index of `key`, or -1.
  constexpr int find(std::string_view key) const {
    for (std::size_t h = hash(key);; h = (h + 1) & (SLOTS - 1)) {
      int slot = slots[h];
      if (slot < 0) return -1;
      if (same(names[static_cast<std::size_t>(slot)], key)) return slot;
    }
  }

 private:
  // Keys are short: whole words compared in place of a call to memcmp.
  static constexpr bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (std::is_constant_evaluated()) {
      return a == b;
    } else {
      const std::size_t n = a.size();
      const char* x = a.data();
      const char* y = b.data();
      auto load = [](auto& w, const char* p) {
        std::memcpy(&w, p, sizeof w);
        return w;
      };
      if (n >= 8) {
        std::uint64_t u = 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
          if (load(u, x + i) != load(v, y + i)) return false;
        }
        return load(u, x + n - 8) == load(v, y + n - 8);
      }
      if (n >= 4) {
        std::uint32_t u = 0;
        std::uint32_t v = 0;
        return load(u, x) == load(v, y) && load(u, x + n - 4) == load(v, y + n - 4);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return false;
      }
      return true;
    }
  }

 public:
  std::array<std::string_view, N> names{};
  std::array<std::int16_t, SLOTS> slots{};
};

template <std::size_t N>
constexpr bool all_distinct(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// Which fields were seen.
template <std::size_t N>
struct Bits {
  std::array<std::uint64_t, N / 64 + 1> words{};
  bool test(std::size_t i) const { return (words[i / 64] >> (i % 64)) & 1; }
  void set(std::size_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }
};

}  // namespace platform::json
