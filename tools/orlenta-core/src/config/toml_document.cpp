// The one translation unit that sees toml++: built header-only without exceptions, so no
// other unit may include it with other settings.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "toml_document.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace orlenta::core::toml {
namespace {

Position position(const ::toml::source_position& p) {
  return {p.line, p.column};
}

Region region(const ::toml::source_region& r) {
  return {position(r.begin), position(r.end)};
}

// Byte offsets and positions of one text.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  std::size_t count() const { return starts_.size(); }
  std::size_t start(std::size_t line) const { return starts_[line - 1]; }

  std::size_t offset(Position p) const {
    const std::size_t line = std::clamp<std::size_t>(p.line, 1, count());
    std::size_t offset = start(line);
    for (std::uint32_t column = 1; column < p.column && offset < text_.size(); ++column) {
      if (text_[offset] == '\n') break;
      ++offset;
      while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80)
        ++offset;
    }
    return offset;
  }

  Position position(std::size_t offset) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::size_t line = static_cast<std::size_t>(after - starts_.begin());
    std::uint32_t column = 1;
    for (std::size_t i = start(line); i < offset; ++i) {
      column += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    }
    return {static_cast<std::uint32_t>(line), column};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// Our tree is built and dropped by recursion: deeper documents are refused rather than
// risking the stack. toml++ already limits nested values to 256; only long chains of
// headers and dotted keys reach this.
constexpr std::size_t MAX_DEPTH = 1024;

// toml++ parses key chains recursively too and overflows the stack at some 150,000
// segments; a key lies on one line, so a line with fewer dots cannot get there.
constexpr std::size_t MAX_DOTS_PER_LINE = 65'536;

class Converter {
 public:
  Node table(const ::toml::table& table, std::size_t depth) {
    Node out;
    out.kind = Kind::Table;
    out.region = region(table.source());
    out.entries.reserve(table.size());
    for (const auto& [key, value] : table) {
      if (depth >= MAX_DEPTH && (value.is_table() || value.is_array()) && !fault_) {
        fault_ = Fault{fmt::format("exceeded maximum nested table depth of {}", MAX_DEPTH),
                       region(key.source())};
      }
      if (fault_) return out;
      out.entries.push_back(
          Entry{std::string(key.str()), region(key.source()), node(value, depth + 1)});
    }
    // toml++ keeps keys sorted; the first mention of each key gives the document's order.
    std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) {
      return a.key_region.begin < b.key_region.begin;
    });
    return out;
  }

  std::optional<Fault>& fault() { return fault_; }

 private:
  Node node(const ::toml::node& node, std::size_t depth) {
    if (const auto* t = node.as_table()) return table(*t, depth);
    Node out;
    out.region = region(node.source());
    if (const auto* array = node.as_array()) {
      out.kind = Kind::Array;
      out.elements.reserve(array->size());
      for (const auto& element : *array) {
        if (fault_) break;
        out.elements.push_back(this->node(element, depth + 1));
      }
    } else if (const auto* s = node.as_string()) {
      out.kind = Kind::String;
      out.string = s->get();
    } else if (const auto* i = node.as_integer()) {
      out.kind = Kind::Integer;
      out.integer = i->get();
    } else if (const auto* f = node.as_floating_point()) {
      out.kind = Kind::Float;
      out.floating = f->get();
    } else if (const auto* b = node.as_boolean()) {
      out.kind = Kind::Boolean;
      out.boolean = b->get();
    } else {
      out.kind = Kind::DateTime;
    }
    return out;
  }

  std::optional<Fault> fault_;
};

std::optional<Fault> too_many_dots(std::string_view text) {
  std::size_t line = 1;
  std::size_t dots = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      dots = 0;
    } else if (c == '.' && ++dots > MAX_DOTS_PER_LINE) {
      const Position p{static_cast<std::uint32_t>(line), 1};
      return Fault{fmt::format("more than {} dots on one line", MAX_DOTS_PER_LINE), {p, p}};
    }
  }
  return std::nullopt;
}

// --- Duplicate keys -------------------------------------------------------------------
//
// toml++ calls a repeated key a redefinition, names neither the key reliably nor its table,
// and points at various places. The statement is found in the source, its key decoded by
// toml++ itself, and the owning table found by parsing the text before the statement.

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// End of the dotted key starting at `i`, or nullopt when no key starts there.
std::optional<std::size_t> key_end(std::string_view text, std::size_t i) {
  while (true) {
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size() || text[i] != '"') return std::nullopt;
      ++i;
    } else if (text[i] == '\'') {
      i = text.find_first_of("'\n", i + 1);
      if (i == std::string_view::npos || text[i] != '\'') return std::nullopt;
      ++i;
    } else if (is_bare(text[i])) {
      while (i < text.size() && is_bare(text[i]))
        ++i;
    } else {
      return std::nullopt;
    }
    std::size_t j = i;
    while (j < text.size() && is_blank(text[j]))
      ++j;
    if (j >= text.size() || text[j] != '.') return i;
    for (i = j + 1; i < text.size() && is_blank(text[i]);)
      ++i;
  }
}

// Start of the dotted key that ends just before `end`.
std::optional<std::size_t> key_start(std::string_view text, std::size_t end) {
  while (true) {
    if (end == 0) return std::nullopt;
    std::size_t start;
    const char last = text[end - 1];
    if (last == '"') {
      start = end - 1;
      while (true) {
        if (start == 0) return std::nullopt;
        --start;
        if (text[start] == '\n') return std::nullopt;
        if (text[start] != '"') continue;
        std::size_t slashes = 0;
        while (slashes < start && text[start - 1 - slashes] == '\\')
          ++slashes;
        if (slashes % 2 == 0) break;
      }
    } else if (last == '\'') {
      if (end < 2) return std::nullopt;
      const std::size_t open = text.find_last_of("'\n", end - 2);
      if (open == std::string_view::npos || text[open] != '\'') return std::nullopt;
      start = open;
    } else if (is_bare(last)) {
      start = end - 1;
      while (start > 0 && is_bare(text[start - 1]))
        --start;
    } else {
      return std::nullopt;
    }
    std::size_t j = start;
    while (j > 0 && is_blank(text[j - 1]))
      --j;
    if (j == 0 || text[j - 1] != '.') return start;
    for (end = j - 1; end > 0 && is_blank(text[end - 1]);)
      --end;
  }
}

// The decoded segments of a dotted key as written in the source.
std::optional<std::vector<std::string>> key_segments(std::string_view key_text) {
  std::string probe(key_text);
  probe += " = 0";
  auto parsed = ::toml::parse(std::string_view(probe));
  if (!parsed) return std::nullopt;
  std::vector<std::string> segments;
  const ::toml::table* table = &parsed.table();
  while (table != nullptr && table->size() == 1) {
    const auto entry = table->cbegin();
    segments.emplace_back(entry->first.str());
    table = entry->second.as_table();
  }
  if (segments.empty()) return std::nullopt;
  return segments;
}

// Keys (array positions left out) from the root to the table that holds `target`.
bool find_key_path(const ::toml::node& node, std::string_view target,
                   std::vector<std::string>& path, const ::toml::table*& holder) {
  if (path.size() > MAX_DEPTH) return false;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      if (key.str() == target) {
        holder = table;
        return true;
      }
      path.emplace_back(key.str());
      if (find_key_path(value, target, path, holder)) return true;
      path.pop_back();
    }
  } else if (const auto* array = node.as_array()) {
    for (const auto& element : *array) {
      if (find_key_path(element, target, path, holder)) return true;
    }
  }
  return false;
}

std::string join(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out += '.';
    out += segment;
  }
  return out;
}

struct Conflict {
  std::string key;
  std::vector<std::string> table;
};

// Follows `segments` from `table` through what the text before the statement defined and
// names the first one that the statement cannot reuse.
Conflict find_conflict(const ::toml::table& table, std::vector<std::string> path,
                       const std::vector<std::string>& segments, bool header) {
  const ::toml::table* current = &table;
  std::optional<std::size_t> deepest;
  std::optional<std::size_t> conflict;
  for (std::size_t i = 0; i < segments.size() && !conflict; ++i) {
    const ::toml::node* node = current->get(segments[i]);
    if (node == nullptr) break;
    deepest = i;
    const auto* sub = node->as_table();
    const auto* array = node->as_array();
    if (i + 1 == segments.size()) {
      conflict = i;
    } else if (sub != nullptr && !sub->is_inline()) {
      current = sub;
    } else if (header && array != nullptr && !array->empty() && array->back().is_table() &&
               !array->back().as_table()->is_inline()) {
      current = array->back().as_table();
    } else {
      conflict = i;
    }
  }
  const std::size_t at = conflict.value_or(deepest.value_or(segments.size() - 1));
  path.insert(path.end(), segments.begin(), segments.begin() + static_cast<long>(at));
  return {segments[at], std::move(path)};
}

std::string duplicate_message(const Conflict& conflict) {
  if (conflict.table.empty()) return "duplicate key `" + conflict.key + "` in document root";
  return "duplicate key `" + conflict.key + "` in table `" + join(conflict.table) + "`";
}

std::string sentinel_for(std::string_view text) {
  std::string sentinel = "orlenta_sentinel";
  while (text.find(sentinel) != std::string_view::npos)
    sentinel += 'x';
  return sentinel;
}

// Where a key-value statement at `start` belongs: the parsed text before it, with a
// sentinel key put in its place and any open inline tables and arrays closed.
std::optional<Conflict> key_value_conflict(std::string_view text, std::size_t start,
                                           const std::vector<std::string>& segments) {
  const std::string sentinel = sentinel_for(text);
  std::string probe(text.substr(0, start));
  probe += sentinel + " = 0";
  for (int attempt = 0; attempt < 600; ++attempt) {
    auto parsed = ::toml::parse(std::string_view(probe));
    if (parsed) {
      std::vector<std::string> path;
      const ::toml::table* holder = nullptr;
      if (!find_key_path(parsed.table(), sentinel, path, holder)) return std::nullopt;
      return find_conflict(*holder, std::move(path), segments, false);
    }
    const std::string_view description = parsed.error().description();
    if (description.find("parsing inline table: encountered end-of-file") != description.npos) {
      probe += " }";
    } else if (description.find("parsing array: encountered end-of-file") != description.npos) {
      probe += " ]";
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_redefinition(std::string_view description) {
  return description.find("cannot redefine existing") != description.npos ||
         description.find("cannot insert '") != description.npos;
}

bool fails_with_redefinition(std::string_view text) {
  auto parsed = ::toml::parse(text);
  return !parsed && is_redefinition(parsed.error().description());
}

std::optional<Fault> header_duplicate(std::string_view text, const Lines& lines, Position at) {
  // The error points at the header or past it; the header is the last line whose text
  // before it still parses without the redefinition.
  std::size_t line = std::min<std::size_t>(at.line, lines.count());
  while (line > 1 && fails_with_redefinition(text.substr(0, lines.start(line))))
    --line;
  std::size_t open = lines.start(line);
  while (open < text.size() && is_blank(text[open]))
    ++open;
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  std::size_t key = open + 1;
  if (key < text.size() && text[key] == '[') ++key;
  while (key < text.size() && is_blank(text[key]))
    ++key;
  const auto end = key_end(text, key);
  if (!end) return std::nullopt;
  const auto segments = key_segments(text.substr(key, *end - key));
  if (!segments) return std::nullopt;
  auto before = ::toml::parse(text.substr(0, open));
  if (!before) return std::nullopt;
  const Conflict conflict = find_conflict(before.table(), {}, *segments, true);
  const Position p = lines.position(open);
  return Fault{duplicate_message(conflict), {p, p}};
}

std::optional<Fault> key_value_duplicate(std::string_view text, const Lines& lines, Position at) {
  // The error points at the key or at the value after it.
  const std::size_t offset = lines.offset(at);
  std::size_t i = offset;
  while (i > 0 && is_blank(text[i - 1]))
    --i;
  std::size_t start = offset;
  if (i > 0 && text[i - 1] == '=') {
    for (--i; i > 0 && is_blank(text[i - 1]);)
      --i;
    const auto found = key_start(text, i);
    if (!found) return std::nullopt;
    start = *found;
  }
  const auto end = key_end(text, start);
  if (!end) return std::nullopt;
  const auto segments = key_segments(text.substr(start, *end - start));
  if (!segments) return std::nullopt;
  const auto conflict = key_value_conflict(text, start, *segments);
  if (!conflict) return std::nullopt;
  const Position p = lines.position(start);
  return Fault{duplicate_message(*conflict), {p, p}};
}

}  // namespace

std::expected<Node, Fault> parse(std::string_view text) {
  if (auto fault = too_many_dots(text)) return std::unexpected(std::move(*fault));
  auto parsed = ::toml::parse(text);
  if (parsed) {
    Converter converter;
    Node root = converter.table(parsed.table(), 0);
    if (converter.fault()) return std::unexpected(std::move(*converter.fault()));
    return root;
  }

  const auto& error = parsed.error();
  const std::string_view description = error.description();
  const Position at = position(error.source().begin);
  if (is_redefinition(description)) {
    const Lines lines(text);
    const bool header = description.starts_with("Error while parsing table header");
    auto duplicate =
        header ? header_duplicate(text, lines, at) : key_value_duplicate(text, lines, at);
    if (duplicate) return std::unexpected(std::move(*duplicate));
  }
  return std::unexpected(Fault{std::string(description), {at, at}});
}

}  // namespace orlenta::core::toml
