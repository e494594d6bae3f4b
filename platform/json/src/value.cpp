/*
 * Turns a parsed Value into the Unexpected that error messages use to describe it, and parses a
 * whole text into a Value. Scalars keep their content in the description. Arrays and objects are
 * reduced to their kind. Parsing reads one value and then requires the reader to reach its end, so
 * the two Reader calls must run in that order.
 */
#include "platform_json/value.hpp"

namespace platform::json {

// std::visit picks the overload for the alternative held in data_. Each scalar keeps its value,
// and the signed or unsigned integer form is kept too. Containers give only "sequence" or "map",
// so their elements never reach a message.
Unexpected Value::unexpected() const {
  struct Visitor {
    Unexpected operator()(const Null&) const { return Unexpected::null(); }
    Unexpected operator()(bool v) const { return Unexpected::of(v); }
    Unexpected operator()(std::uint64_t v) const { return Unexpected::of_unsigned(v); }
    Unexpected operator()(std::int64_t v) const { return Unexpected::of_signed(v); }
    Unexpected operator()(double v) const { return Unexpected::of_float(v); }
    Unexpected operator()(const std::string& v) const { return Unexpected::of_string(v); }
    Unexpected operator()(const Array&) const { return Unexpected::sequence(); }
    Unexpected operator()(const Object&) const { return Unexpected::map(); }
  };
  // The visitor has one overload for each alternative of data_. If data_ gains an alternative,
  // this no longer compiles until a matching overload is added here.
  return std::visit(Visitor{}, data_);
}

}  // namespace platform::json

#include "platform_json/json.hpp"

namespace platform::json {

// Any error from the Reader is passed on unchanged, with whatever position the reader attached to
// it.
Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value;
  if (auto s = reader.parse_value(value); !s) return std::unexpected(std::move(s.error()));
  // end() runs only after a complete value has been read. This is why the flatten tests get
  // "trailing characters" for an object followed by more text.
  if (auto s = reader.end(); !s) return std::unexpected(std::move(s.error()));
  return value;
}

}  // namespace platform::json
