// The strict JSON reader of the records: declare a record once as a table of fields, then
// read it from text, from a buffered value, or at any place of a document.
//
// Declaring a record (in the record's own namespace, found by argument-dependent lookup):
//
//   enum class Colour { Red, Green };
//   struct Paint {
//     std::string name;
//     Colour colour;
//     std::optional<double> gloss;
//     std::int32_t coats = 0;
//     std::vector<std::string> tags;
//   };
//   namespace json = platform::json;
//   constexpr auto json_kind(json::Tag<Colour>) {
//     return json::enumeration<Colour>("red", "green");  // enumerators 0, 1, ... in order
//   }
//   constexpr auto json_record(json::Tag<Paint>) {
//     return json::record<Paint>("struct Paint", json::Forms::object_or_array,
//                                json::required("name", &Paint::name),
//                                json::required("colour", &Paint::colour),
//                                json::optional("gloss", &Paint::gloss),
//                                json::defaulted("coats", &Paint::coats),  // absent: 0
//                                json::required("tags", &Paint::tags));
//   }
//   // Kinds follow the member type; name another where it differs, e.g. json::USIZE for a
//   // std::uint64_t reported as "usize", or json::converted<Time>(expecting, parse_time).
//
//   auto paint = json::from_json<Paint>(R"({"name":"x","colour":"red"})");
//   if (!paint) log(paint.error().to_string());  // "missing field `tags` at line 1 column 27"
//
// A record written flat into its outer record's object (own fields are checked first, then
// the embedded record reads the keys left over):
//
//   constexpr auto json_record(json::Tag<Outer>) {
//     return json::flattened<Outer>("struct Outer", &Outer::inner, json::required(...), ...);
//   }
//
// Tagged variants (variant.hpp), alternatives being described records or empty structs:
//
//   constexpr auto json_kind(json::Tag<Shape>) {
//     return json::internally_tagged(&Shape::value, "internally tagged enum Shape", "kind",
//                                    json::alternative<Circle>("circle"), ...);
//   }
//   json::adjacently_tagged(&Message::value, "adjacently tagged enum Message", "type", "data",
//                           json::alternative<Row>("Row"),
//                           json::unit_alternative<Ping>("Ping", "unit variant Message::Ping"))
//       .guessing<Row>();  // optional: content before its tag is first read as a Row
//
// Records and variant alternatives must be default-constructible; declare alternatives with
// member initialisers outside their holder class (a nested one is not default-constructible
// for std::variant until the holder is complete).
#pragma once

#include <string_view>

#include "platform_json/enumeration.hpp"
#include "platform_json/error.hpp"
#include "platform_json/flatten.hpp"
#include "platform_json/kinds.hpp"
#include "platform_json/reader.hpp"
#include "platform_json/record.hpp"
#include "platform_json/record_read.hpp"
#include "platform_json/value.hpp"
#include "platform_json/variant.hpp"

namespace platform::json {

// Reads a T from the value at the reader's place (straight from the text).
template <class T>
Status read(Reader& reader, T& out) {
  return default_kind<T>().read(reader, out);
}

// Reads a T from a buffered value; the error has no position.
template <class T>
Status read(const Value& value, T& out) {
  return default_kind<T>().read(value, out);
}

// A whole document holding one T and nothing after it but white space.
template <class T, class K = decltype(default_kind<T>())>
Result<T> from_json(std::string_view text, const K& kind = default_kind<T>()) {
  Reader reader(text);
  // Read in place: a large record is then never moved on its way out.
  Result<T> result(std::in_place);
  if (auto s = kind.read(reader, *result); !s) {
    reader.place(s.error());
    result = std::unexpected(std::move(s.error()));
  } else if (auto e = reader.end(); !e) {
    result = std::unexpected(std::move(e.error()));
  }
  return result;
}

template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  if (auto s = read(value, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// A whole document parsed into buffered form.
Result<Value> parse(std::string_view text);

}  // namespace platform::json
