// Flat JSON objects built from key/raw-value pairs, for tests that vary one key at a time.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace orlenta::testing {

// Keys in the order they are written; values are raw JSON texts.
using JsonEntries = std::vector<std::pair<std::string, std::string>>;

inline std::string json_object(const JsonEntries& entries) {
  std::string out = "{";
  for (const auto& [key, value] : entries) {
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// `entries` with some keys replaced or added (value set) or removed (empty value).
inline std::string json_object_with(
    std::initializer_list<std::pair<std::string, std::string>> changes, JsonEntries entries) {
  for (const auto& [key, value] : changes) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (value.empty()) {
      if (it != entries.end()) entries.erase(it);
    } else if (it != entries.end()) {
      it->second = value;
    } else {
      entries.emplace_back(key, value);
    }
  }
  return json_object(entries);
}

}  // namespace orlenta::testing
