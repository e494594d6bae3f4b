// A parsed TOML document as the configuration reader sees it: entries in document order,
// every value with its TOML type and source region.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orlenta::core::toml {

// 1-based; the column counts characters, not bytes.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;

  friend auto operator<=>(const Position&, const Position&) = default;
};

// `end` lies past the last character; a region with `end <= begin` marks one character.
struct Region {
  Position begin;
  Position end;
};

// A refusal of the document: the message and the offending text.
struct Fault {
  std::string message;
  Region region;
};

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Table, Array };

struct Entry;

struct Node {
  Kind kind = Kind::Table;
  Region region;
  std::string string;
  std::int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  std::vector<Entry> entries;  // a table's, in document order
  std::vector<Node> elements;  // an array's (an array of tables too)
};

struct Entry {
  std::string key;
  Region key_region;
  Node value;
};

// Parses `text` (valid UTF-8 without a byte order mark). A repeated key or a table defined
// twice is refused with "duplicate key `{}` in table `{}`" or "... in document root".
std::expected<Node, Fault> parse(std::string_view text);

}  // namespace orlenta::core::toml
