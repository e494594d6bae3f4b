// AMQP field tables (queue and exchange arguments) as plain values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::amqp {

// The field types the system sends: boolean 't', long-int 'I', long-long-int 'l', long string 'S'.
using FieldValue = std::variant<bool, std::int32_t, std::int64_t, std::string>;

// Entries are sent in the order given.
struct FieldTable {
  // Declared so that the type is no aggregate: g++ 12 destroys aggregate temporaries twice
  // when they stand in an expression with co_await.
  FieldTable() = default;

  std::vector<std::pair<std::string, FieldValue>> entries;

  FieldTable& add(std::string key, FieldValue value) {
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  bool empty() const { return entries.empty(); }
  friend bool operator==(const FieldTable&, const FieldTable&) = default;
};

}  // namespace platform::amqp
