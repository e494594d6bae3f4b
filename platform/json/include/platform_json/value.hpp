// The buffered road: a parsed JSON value, objects kept in text order with repeated keys.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform_json/error.hpp"

namespace platform::json {

struct Member;

class Value {
 public:
  struct Null {};
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;
  using Data =
      std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Value() = default;
  template <class T>
  requires std::is_constructible_v<Data, T&&>
  explicit Value(T&& data) : data_(std::forward<T>(data)) {}

  bool is_null() const { return std::holds_alternative<Null>(data_); }
  const bool* boolean() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* unsigned_integer() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* signed_integer() const { return std::get_if<std::int64_t>(&data_); }
  const double* floating() const { return std::get_if<double>(&data_); }
  const std::string* string() const { return std::get_if<std::string>(&data_); }
  const Array* array() const { return std::get_if<Array>(&data_); }
  const Object* object() const { return std::get_if<Object>(&data_); }

  Data& data() { return data_; }
  const Data& data() const { return data_; }

  // How "invalid type" and "invalid value" name this value.
  Unexpected unexpected() const;

 private:
  Data data_;
};

// One object entry: the decoded key and its value.
struct Member {
  std::string key;
  Value value;
};

}  // namespace platform::json
