// Small records declared on the reader, shared by the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform_json/json.hpp"

namespace platform::json {
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << error.to_string();
}
}  // namespace platform::json

namespace sample {

namespace json = platform::json;

enum class Grade { Gold, Silver, Bronze };
enum class Side { Buy, Sell };

constexpr auto json_kind(json::Tag<Grade>) {
  return json::enumeration<Grade>("GOLD", "SILVER", "BRONZE");
}
constexpr auto json_kind(json::Tag<Side>) {
  return json::enumeration<Side>("buy", "sell");
}

// Positional record with every sort.
struct Point {
  std::string label;
  double x = 0;
  std::optional<std::int32_t> weight;
  std::vector<std::string> tags;
  bool hidden = false;
};
constexpr auto json_record(json::Tag<Point>) {
  return json::record<Point>(
      "struct Point", json::Forms::object_or_array, json::required("label", &Point::label),
      json::required("x", &Point::x), json::optional("weight", &Point::weight),
      json::required("tags", &Point::tags), json::defaulted("hidden", &Point::hidden));
}

// Object-only record whose array form is entered before it is refused.
struct Flag {
  bool on = false;
};
constexpr auto json_record(json::Tag<Flag>) {
  return json::record<Flag>("struct variant Note::Flag", json::Forms::object_untagged,
                            json::required("on", &Flag::on));
}

// Three levels written flat into one object: Order over Quote over Tick.
struct Tick {
  std::string sym;
  Side side = Side::Buy;
  std::int64_t qty = 0;
  std::optional<std::string> venue;
};
struct Quote {
  Tick tick;
  Grade grade = Grade::Gold;
  std::optional<double> spread;
  std::optional<std::vector<std::string>> notes;
};
struct Order {
  Quote quote;
  Side verdict = Side::Buy;
  double score = 0;
  std::int32_t points = 0;
  std::uint64_t latency = 0;
};
constexpr auto json_record(json::Tag<Tick>) {
  return json::record<Tick>(
      "struct Tick", json::Forms::object, json::required("sym", &Tick::sym),
      json::required("side", &Tick::side, json_kind(json::Tag<Side>{}).accepting_empty_object()),
      json::required("qty", &Tick::qty), json::optional("venue", &Tick::venue));
}
constexpr auto json_record(json::Tag<Quote>) {
  return json::flattened<Quote>(
      "struct Quote", &Quote::tick, json::required("grade", &Quote::grade),
      json::optional("spread", &Quote::spread), json::optional("notes", &Quote::notes));
}
constexpr auto json_record(json::Tag<Order>) {
  return json::flattened<Order>(
      "struct Order", &Order::quote, json::required("verdict", &Order::verdict),
      json::required("score", &Order::score), json::defaulted("points", &Order::points),
      json::required("latency", &Order::latency, json::U64));
}

// An internally tagged variant whose alternatives also read as arrays.
// Variant records with member initialisers live outside the holder: a nested class is not
// default-constructible for std::variant until its enclosing class is complete.
struct Circle {
  double radius = 0;
  std::uint32_t count = 0;
  std::optional<std::string> colour;
  std::optional<std::string> note;
};
struct Label {
  std::string text;
  std::uint64_t size = 0;
};
struct Shape {
  using Circle = sample::Circle;
  using Label = sample::Label;
  std::variant<Circle, Label> value;
};
constexpr auto json_record(json::Tag<Shape::Circle>) {
  return json::record<Shape::Circle>("struct variant Shape::Circle", json::Forms::object_or_array,
                                     json::required("radius", &Shape::Circle::radius),
                                     json::required("count", &Shape::Circle::count),
                                     json::optional("colour", &Shape::Circle::colour),
                                     json::optional_trailing("note", &Shape::Circle::note));
}
constexpr auto json_record(json::Tag<Shape::Label>) {
  return json::record<Shape::Label>("struct variant Shape::Label", json::Forms::object_or_array,
                                    json::required("text", &Shape::Label::text),
                                    json::required("size", &Shape::Label::size, json::USIZE));
}
constexpr auto json_kind(json::Tag<Shape>) {
  return json::internally_tagged(&Shape::value, "internally tagged enum Shape", "kind",
                                 json::alternative<Shape::Circle>("circle"),
                                 json::alternative<Shape::Label>("label"));
}

// A flat record holding a tagged variant, as the innermost level of a chain.
struct Drawing {
  std::string title;
  Shape shape;
};
struct Sheet {
  Drawing drawing;
  std::uint32_t page = 0;
};
constexpr auto json_record(json::Tag<Drawing>) {
  return json::record<Drawing>("struct Drawing", json::Forms::object,
                               json::required("title", &Drawing::title),
                               json::required("shape", &Drawing::shape));
}
constexpr auto json_record(json::Tag<Sheet>) {
  return json::flattened<Sheet>("struct Sheet", &Sheet::drawing,
                                json::required("page", &Sheet::page));
}

// An adjacently tagged message: a flattened record, a positional record, an object-only
// record and a variant without content.
struct Wrapper {
  Tick tick;
};
constexpr auto json_record(json::Tag<Wrapper>) {
  return json::flattened<Wrapper>("struct Wrapper", &Wrapper::tick);
}
struct Ping {};
struct Note {
  std::variant<Wrapper, Point, Flag, Ping> value;
};
constexpr auto json_kind(json::Tag<Note>) {
  return json::adjacently_tagged(&Note::value, "adjacently tagged enum Note", "type", "data",
                                 json::alternative<Wrapper>("Tick"),
                                 json::alternative<Point>("Point"), json::alternative<Flag>("Flag"),
                                 json::unit_alternative<Ping>("Ping", "unit variant Note::Ping"));
}

// Reads a T from a buffered copy of the text (the other road).
template <class T>
json::Result<T> from_buffered(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return json::from_value<T>(*value);
}

}  // namespace sample
