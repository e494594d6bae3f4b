// Tagged variants: internally tagged (tag among the variant's keys, or first in an array)
// and adjacently tagged (a tag key and a content key).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform_json/flatten.hpp"
#include "platform_json/record_read.hpp"

namespace platform::json {

// A variant whose content is a T, read by T's kind.
template <class T>
struct Alternative {
  using type = T;
  static constexpr bool unit = false;
  std::string_view name;
};
template <class T>
constexpr Alternative<T> alternative(std::string_view name) {
  return {name};
}

// A variant without content (an empty T); `expecting` names it ("unit variant Message::Ping").
template <class T>
struct UnitAlternative {
  using type = T;
  static constexpr bool unit = true;
  std::string_view name;
  std::string_view expecting;
};
template <class T>
constexpr UnitAlternative<T> unit_alternative(std::string_view name, std::string_view expecting) {
  return {name, expecting};
}

// Where the std::variant lives: the value itself, or a member of it.
template <class V>
struct SelfAccess {
  constexpr V& operator()(V& v) const { return v; }
};
template <class Owner, class V>
struct MemberAccess {
  V Owner::*member;
  constexpr V& operator()(Owner& owner) const { return owner.*member; }
};

namespace detail {

template <class Owner, class Access, class... Alts>
struct VariantBase {
  static constexpr std::size_t N = sizeof...(Alts);
  using Alternatives = std::tuple<Alts...>;
  template <std::size_t I>
  using AltType = typename std::tuple_element_t<I, Alternatives>::type;

  Access access;
  Alternatives alternatives;
  std::array<std::string_view, N> names;

  constexpr VariantBase(Access a, Alts... alts)
      : access(a), alternatives(alts...), names{alts.name...} {}

  // Calls f(alternative constant, the emplaced value) for the variant of that index. With
  // `reuse`, a value of that variant already held is read over instead: a successful read
  // sets every member anyway.
  template <class F>
  Status dispatch(std::size_t index, Owner& out, F&& f, bool reuse = false) const {
    Status status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K> k) {
        auto& v = access(out);
        if (reuse && v.index() == K) {
          status = f(k, *std::get_if<K>(&v));
        } else {
          status = f(k, v.template emplace<AltType<K>>());
        }
      };
      (void)one;
      (void)((index == I ? (one(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
    return status;
  }
};

// The tag straight from the text on the one-pass road: a name or an index.
Result<std::size_t> read_quick_identifier(Reader& reader, std::span<const std::string_view> names);

}  // namespace detail

// Internally tagged: an object holding the tag key among the variant's own keys, or an array
// whose first element is the tag and whose other elements are the fields in order. The tag is
// a name or the variant's index. Every variant is a described record.
template <class Owner, class Access, class... Alts>
struct InternallyTagged : detail::VariantBase<Owner, Access, Alts...> {
  using Base = detail::VariantBase<Owner, Access, Alts...>;
  using value_type = Owner;
  std::string_view expecting;  // "internally tagged enum AlertDetails"
  std::string_view tag;

  constexpr InternallyTagged(std::string_view e, std::string_view t, Access a, Alts... alts)
      : Base(a, alts...), expecting(e), tag(t) {}

  Status read(const Value& value, Owner& out) const {
    if (const auto* object = value.object()) {
      std::optional<std::size_t> chosen;
      std::vector<const Member*> kept;
      kept.reserve(object->size());
      for (const auto& entry : *object) {
        if (entry.key != tag) {
          kept.push_back(&entry);
          continue;
        }
        if (chosen) return std::unexpected(duplicate_field(tag));
        auto index = read_variant_identifier(entry.value, this->names);
        if (!index) return std::unexpected(std::move(index.error()));
        chosen = *index;
      }
      if (!chosen) return std::unexpected(missing_field(tag));
      return this->dispatch(*chosen, out, [&](auto, auto& alt) { return read_entries(kept, alt); });
    }
    if (const auto* array = value.array()) {
      if (array->empty()) return std::unexpected(missing_field(tag));
      auto index = read_variant_identifier(array->front(), this->names);
      if (!index) return std::unexpected(std::move(index.error()));
      std::span<const Value> rest(array->data() + 1, array->size() - 1);
      return this->dispatch(*index, out,
                            [&](auto, auto& alt) { return read_positional_values(rest, alt); });
    }
    return std::unexpected(invalid_type(value.unexpected(), expecting));
  }

  // The whole value is buffered first, so the tag may stand anywhere.
  Status read(Reader& reader, Owner& out) const {
    Value value;
    if (auto s = reader.parse_value(value); !s) return s;
    return read(value, out);
  }

  // One pass: when the tag comes first the fields are read straight from the text.
  Status read_quick(Reader& reader, Owner& out) const {
    auto mark = reader.mark();
    int c = reader.peek_non_ws();
    if (c == '{') {
      if (auto s = reader.enter(); !s) return s;
      reader.eat();
      bool first = true;
      std::string_view key;
      auto more = reader.next_key(first, key);
      if (!more || !*more || key != tag) {
        reader.reset(mark);
        return read(reader, out);
      }
      if (auto s = reader.colon(); !s) return s;
      auto index = detail::read_quick_identifier(reader, this->names);
      if (!index) return std::unexpected(std::move(index.error()));
      auto s = this->dispatch(
          *index, out, [&](auto, auto& alt) { return read_object_body(reader, alt, false, tag); });
      if (!s) return s;
      reader.leave();
      return reader.end_object();
    }
    if (c == '[') {
      if (auto s = reader.enter(); !s) return s;
      reader.eat();
      bool first = true;
      auto more = reader.next_element(first);
      if (!more || !*more) {
        reader.reset(mark);
        return read(reader, out);
      }
      auto index = detail::read_quick_identifier(reader, this->names);
      if (!index) return std::unexpected(std::move(index.error()));
      auto s = this->dispatch(
          *index, out, [&](auto, auto& alt) { return read_positional_body(reader, alt, false); });
      if (!s) return s;
      reader.leave();
      return reader.end_array();
    }
    return read(reader, out);
  }
};

// internally_tagged<std::variant<...>>(expecting, tag, alternative<A>("a"), ...)
template <class V, class... Alts>
constexpr auto internally_tagged(std::string_view expecting, std::string_view tag, Alts... alts) {
  return InternallyTagged<V, SelfAccess<V>, Alts...>(expecting, tag, SelfAccess<V>{}, alts...);
}
// internally_tagged(&Owner::variant_member, expecting, tag, alternative<A>("a"), ...)
template <class Owner, class V, class... Alts>
constexpr auto internally_tagged(V Owner::*member, std::string_view expecting, std::string_view tag,
                                 Alts... alts) {
  return InternallyTagged<Owner, MemberAccess<Owner, V>, Alts...>(
      expecting, tag, MemberAccess<Owner, V>{member}, alts...);
}

// Adjacently tagged: an object with a tag key naming the variant and a content key holding
// its content, other keys skipped; or an array of the name and the content. The exact reading
// buffers content that comes before the tag and reads it from there; the one pass in front of
// it reads all content straight from the text.
template <class Owner, class Access, class... Alts>
struct AdjacentlyTagged : detail::VariantBase<Owner, Access, Alts...> {
  using Base = detail::VariantBase<Owner, Access, Alts...>;
  using value_type = Owner;
  std::string_view expecting;  // "adjacently tagged enum ServerMessage"
  std::string_view tag;
  std::string_view content;

  // The variant that content met before its tag is read as first (none: N).
  std::size_t commonest = Base::N;

  constexpr AdjacentlyTagged(std::string_view e, std::string_view t, std::string_view c, Access a,
                             Alts... alts)
      : Base(a, alts...), expecting(e), tag(t), content(c) {}

  // Names the commonest variant: content that comes before the tag is then read straight
  // from the text as a T on the one pass; any other variant's content is skipped to the tag
  // and read again once the tag is known.
  template <class T>
  constexpr AdjacentlyTagged guessing() const {
    constexpr std::size_t index = [] {
      std::size_t i = 0;
      (void)((std::is_same_v<typename Alts::type, T> ? false : (++i, true)) && ...);
      return i;
    }();
    static_assert(index < Base::N, "the guessed type is no alternative");
    static_assert(!std::tuple_element_t<index, typename Base::Alternatives>::unit,
                  "a variant without content is never guessed");
    AdjacentlyTagged copy = *this;
    copy.commonest = index;
    return copy;
  }

  // A valid object gives the same value on either reading, so the one pass is tried first
  // and only a faulty or unusual object is read again exactly to name its first error.
  Status read(Reader& reader, Owner& out) const {
    auto mark = reader.mark();
    if (reader.peek_non_ws() == '{' && read_one_pass(reader, out)) return {};
    reader.reset(mark);
    return read_exact(reader, out);
  }

  // The object form at '{' in one pass straight from the text, content before the tag
  // included: true when the whole object was read. Any fault, and any form the quick field
  // readings leave to the exact one, gives false.
  bool read_one_pass(Reader& reader, Owner& out) const {
    if (!reader.enter()) return false;
    reader.eat();
    bool first = true;
    auto key = next_significant(reader, first);
    if (!key || *key == Key::none || !reader.colon()) return false;
    if (*key == Key::tag) {
      auto index = read_variant_name(reader, this->names);
      if (!index) return false;
      auto next = next_significant(reader, first);
      if (!next || *next == Key::tag) return false;
      if (*next == Key::none) {
        if (!content_absent(*index, out)) return false;
      } else if (!reader.colon() || !content_one_pass(*index, reader, out) ||
                 !rest_of_object(reader, first)) {
        return false;
      }
    } else {
      const auto content_at = reader.mark();
      bool guessed = commonest < Base::N && content_one_pass(commonest, reader, out);
      if (!guessed) {
        reader.reset(content_at);
        if (!reader.skip_value()) return false;
      }
      auto next = next_significant(reader, first);
      if (!next || *next != Key::tag || !reader.colon()) return false;
      auto index = read_variant_name(reader, this->names);
      if (!index) return false;
      if (!guessed || *index != commonest) {
        const auto after_tag = reader.mark();
        reader.reset(content_at);
        if (!content_one_pass(*index, reader, out)) return false;
        reader.reset(after_tag);
      }
      if (!rest_of_object(reader, first)) return false;
    }
    reader.leave();
    return reader.end_object().has_value();
  }

  // The exact reading straight from the text; content before the tag is buffered.
  Status read_exact(Reader& reader, Owner& out) const {
    int c = reader.peek_non_ws();
    if (c == '{' || c == '[') {
      if (auto s = reader.enter(); !s) return s;
      reader.eat();
      auto s = c == '{' ? read_object(reader, out) : read_array(reader, out);
      reader.leave();
      if (!s) {
        if (c == '{') {
          reader.finish_object(s.error());
        } else {
          reader.finish_array(s.error());
        }
        return s;
      }
      return c == '{' ? reader.end_object() : reader.end_array();
    }
    if (c < 0) return std::unexpected(reader.error_at_peek(syntax::EOF_VALUE));
    return std::unexpected(reader.peek_invalid_type(expecting));
  }

  Status read(const Value& value, Owner& out) const {
    if (const auto* object = value.object()) {
      const Value* content_value = nullptr;
      std::optional<std::size_t> chosen;
      for (const auto& entry : *object) {
        if (entry.key == tag) {
          if (chosen) return std::unexpected(duplicate_field(tag));
          auto index = read_variant_name(entry.value, this->names, false);
          if (!index) return std::unexpected(std::move(index.error()));
          chosen = *index;
          if (content_value != nullptr) {
            if (auto s = content_from(*chosen, *content_value, out); !s) return s;
          }
        } else if (entry.key == content) {
          if (content_value != nullptr) return std::unexpected(duplicate_field(content));
          content_value = &entry.value;
          if (chosen) {
            if (auto s = content_from(*chosen, *content_value, out); !s) return s;
          }
        }
      }
      if (!chosen) return std::unexpected(missing_field(tag));
      if (content_value == nullptr) return content_absent(*chosen, out);
      return {};
    }
    if (const auto* array = value.array()) {
      if (array->empty()) return std::unexpected(invalid_length(0, expecting));
      auto index = read_variant_identifier_name((*array)[0]);
      if (!index) return std::unexpected(std::move(index.error()));
      if (array->size() < 2) return std::unexpected(invalid_length(1, expecting));
      if (auto s = content_from(*index, (*array)[1], out); !s) return s;
      if (array->size() > 2) return std::unexpected(invalid_length_in_sequence(array->size(), 2));
      return {};
    }
    return std::unexpected(invalid_type(value.unexpected(), expecting));
  }

 private:
  enum class Key { none, tag, content };

  // The next tag or content key (its colon left unread), skipping the others with their values.
  Result<Key> next_significant(Reader& reader, bool& first) const {
    for (;;) {
      std::string_view key;
      auto more = reader.next_key(first, key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Key::none;
      if (key == tag) return Key::tag;
      if (key == content) return Key::content;
      if (auto s = reader.colon(); !s) return std::unexpected(std::move(s.error()));
      if (auto s = reader.skip_value(); !s) return std::unexpected(std::move(s.error()));
    }
  }

  // After the content: only other keys may follow.
  Status rest_of_object(Reader& reader, bool& first) const {
    auto key = next_significant(reader, first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key == Key::tag) return std::unexpected(duplicate_field(tag));
    if (*key == Key::content) return std::unexpected(duplicate_field(content));
    return {};
  }

  Status read_object(Reader& reader, Owner& out) const {
    bool first = true;
    auto key = next_significant(reader, first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key == Key::none) return std::unexpected(missing_field(tag));
    if (auto s = reader.colon(); !s) return s;
    if (*key == Key::tag) {
      auto index = read_variant_name(reader, this->names);
      if (!index) return std::unexpected(std::move(index.error()));
      auto next = next_significant(reader, first);
      if (!next) return std::unexpected(std::move(next.error()));
      if (*next == Key::tag) return std::unexpected(duplicate_field(tag));
      if (*next == Key::none) return content_absent(*index, out);
      if (auto s = reader.colon(); !s) return s;
      if (auto s = content_direct(*index, reader, out); !s) return s;
      return rest_of_object(reader, first);
    }
    Value buffered;
    if (auto s = reader.parse_value(buffered); !s) return s;
    auto next = next_significant(reader, first);
    if (!next) return std::unexpected(std::move(next.error()));
    if (*next == Key::content) return std::unexpected(duplicate_field(content));
    if (*next == Key::none) return std::unexpected(missing_field(tag));
    if (auto s = reader.colon(); !s) return s;
    auto index = read_variant_name(reader, this->names);
    if (!index) return std::unexpected(std::move(index.error()));
    if (auto s = content_from(*index, buffered, out); !s) return s;
    return rest_of_object(reader, first);
  }

  Status read_array(Reader& reader, Owner& out) const {
    bool first = true;
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(invalid_length(0, expecting));
    auto index = read_variant_identifier(reader, this->names);
    if (!index) return std::unexpected(std::move(index.error()));
    more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(invalid_length(1, expecting));
    return content_direct(*index, reader, out);
  }

  Result<std::size_t> read_variant_identifier_name(const Value& value) const {
    if (const auto* text = value.string()) return find_variant(*text, this->names);
    return std::unexpected(invalid_type(value.unexpected(), "variant identifier"));
  }

  template <std::size_t I>
  const auto& alt() const {
    return std::get<I>(this->alternatives);
  }

  Status content_direct(std::size_t index, Reader& reader, Owner& out) const {
    return this->dispatch(index, out, [&](auto i, auto& value) -> Status {
      const auto& a = alt<decltype(i)::value>();
      if constexpr (std::remove_cvref_t<decltype(a)>::unit) {
        if (reader.peek_non_ws() == 'n') {
          reader.eat();
          return reader.parse_ident("ull");
        }
        return std::unexpected(reader.refuse_any(a.expecting));
      } else {
        using T = std::remove_cvref_t<decltype(value)>;
        return default_kind<T>().read(reader, value);
      }
    });
  }

  // The content on the one pass: no fallback of its own, no error text.
  bool content_one_pass(std::size_t index, Reader& reader, Owner& out) const {
    return this
        ->dispatch(
            index, out,
            [&](auto i, auto& value) -> Status {
              const auto& a = alt<decltype(i)::value>();
              bool ok = false;
              if constexpr (std::remove_cvref_t<decltype(a)>::unit) {
                if (reader.peek_non_ws() == 'n') {
                  reader.eat();
                  ok = reader.parse_ident("ull").has_value();
                }
              } else {
                ok = detail::read_one_pass(reader, value);
              }
              if (ok) return {};
              return std::unexpected(Error{});
            },
            true)
        .has_value();
  }

  Status content_from(std::size_t index, const Value& buffered, Owner& out) const {
    return this->dispatch(index, out, [&](auto i, auto& value) -> Status {
      const auto& a = alt<decltype(i)::value>();
      if constexpr (std::remove_cvref_t<decltype(a)>::unit) {
        if (buffered.is_null()) return {};
        return std::unexpected(invalid_type(buffered.unexpected(), a.expecting));
      } else {
        using T = std::remove_cvref_t<decltype(value)>;
        return default_kind<T>().read(buffered, value);
      }
    });
  }

  Status content_absent(std::size_t index, Owner& out) const {
    return this->dispatch(index, out, [&](auto i, auto&) -> Status {
      const auto& a = alt<decltype(i)::value>();
      if constexpr (std::remove_cvref_t<decltype(a)>::unit) {
        return {};
      } else {
        return std::unexpected(missing_field(content));
      }
    });
  }
};

// adjacently_tagged<std::variant<...>>(expecting, tag, content, alternative<A>("A"), ...)
template <class V, class... Alts>
constexpr auto adjacently_tagged(std::string_view expecting, std::string_view tag,
                                 std::string_view content, Alts... alts) {
  return AdjacentlyTagged<V, SelfAccess<V>, Alts...>(expecting, tag, content, SelfAccess<V>{},
                                                     alts...);
}
// adjacently_tagged(&Owner::variant_member, expecting, tag, content, alternative<A>("A"), ...)
template <class Owner, class V, class... Alts>
constexpr auto adjacently_tagged(V Owner::*member, std::string_view expecting, std::string_view tag,
                                 std::string_view content, Alts... alts) {
  return AdjacentlyTagged<Owner, MemberAccess<Owner, V>, Alts...>(
      expecting, tag, content, MemberAccess<Owner, V>{member}, alts...);
}

}  // namespace platform::json
