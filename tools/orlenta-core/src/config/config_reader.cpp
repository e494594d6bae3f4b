/*
 * Maps the parsed TOML tree onto `Config` by walking the root's entries in document order and
 * passing each known section to `read_table` with that record's table of field readers. Each
 * reader checks the node's kind and range and either writes the field or returns a `Fault`
 * carrying a message from the JSON error helpers and the offending value's region. The first
 * `Fault` stops the reading. Unknown sections and keys are skipped, and fields never mentioned
 * keep their defaults.
 */
#include "config_reader.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform_json/error.hpp"

namespace orlenta::core {
namespace {

namespace json = platform::json;
using toml::Fault;
using toml::Kind;
using toml::Node;
using Refusal = std::optional<Fault>;

// A TOML value as the value-error texts describe it; floats in fixed notation, so that a whole
// number past 2^53 keeps every digit of its value.
json::Unexpected unexpected(const Node& value) {
  // Datetimes are described like tables, matching `read_table`, which reads a datetime as a table
  // without keys.
  switch (value.kind) {
    case Kind::String:
      return json::Unexpected::of_string(value.string);
    case Kind::Integer:
      return json::Unexpected::of_signed(value.integer);
    case Kind::Float:
      return json::Unexpected::of_float(value.floating, json::FloatDigits::fixed);
    case Kind::Boolean:
      return json::Unexpected::of(value.boolean);
    case Kind::Table:
    case Kind::DateTime:
      return json::Unexpected::map();
    case Kind::Array:
      return json::Unexpected::sequence();
  }
  // Reached only for a kind value outside the enumerators listed above.
  return json::Unexpected::map();
}

// Wrong kind of value. `invalid_value` below is for the right kind outside the allowed range; both
// point at the value's own region.
Fault invalid_type(const Node& value, std::string_view expected) {
  return {json::invalid_type(unexpected(value), expected).message, value.region};
}

Fault invalid_value(const Node& value, std::string_view expected) {
  return {json::invalid_value(unexpected(value), expected).message, value.region};
}

Refusal read_text(const Node& value, std::string& out) {
  if (value.kind != Kind::String) return invalid_type(value, "a string");
  out = value.string;
  return std::nullopt;
}

// Called only for a key that is present, so an absent key leaves the optional empty; a present
// non-string is refused, with no null form.
Refusal read_optional_text(const Node& value, std::optional<std::string>& out) {
  if (value.kind != Kind::String) return invalid_type(value, "a string");
  out = value.string;
  return std::nullopt;
}

Refusal read_bool(const Node& value, bool& out) {
  if (value.kind != Kind::Boolean) return invalid_type(value, "a boolean");
  out = value.boolean;
  return std::nullopt;
}

// `type_name` is the short name of the unsigned type in messages.
template <typename Unsigned>
Refusal read_unsigned(const Node& value, Unsigned& out, std::string_view type_name) {
  // For example, `prefetch_count = 70000` as "u16" is an integer, but 70000 > 65535, so it gets
  // invalid_value; `-1` is refused before the cast to uint64_t; `10.0` gets invalid_type.
  if (value.kind != Kind::Integer) return invalid_type(value, type_name);
  if (value.integer < 0 ||
      static_cast<std::uint64_t>(value.integer) > std::numeric_limits<Unsigned>::max()) {
    return invalid_value(value, type_name);
  }
  out = static_cast<Unsigned>(value.integer);
  return std::nullopt;
}

// Counts the table has to make room for: larger ones are refused here, naming the key.
Refusal read_count(const Node& value, std::size_t& out, std::string_view key, std::size_t limit) {
  // `out` already holds the value when the limit refuses it; the refusal ends the whole reading,
  // so that value is never used. For example, `display_lines = 20000` gives "`display_lines` of at
  // most 10000".
  if (auto refusal = read_unsigned(value, out, "usize")) return refusal;
  if (out > limit) return invalid_value(value, fmt::format("`{}` of at most {}", key, limit));
  return std::nullopt;
}

std::optional<DisplayMode> mode_named(std::string_view text) {
  if (text == "compact") return DisplayMode::Compact;
  if (text == "standard") return DisplayMode::Standard;
  return std::nullopt;
}

// Same names as `mode_named`, listed in the unknown-variant message; the two must change together.
constexpr std::array<std::string_view, 2> MODE_NAMES{"compact", "standard"};

Fault unknown_mode(std::string_view text, toml::Region region) {
  return {json::unknown_variant(text, MODE_NAMES).message, region};
}

// Kind names for the "expected table, found ..." message of `read_display_mode`.
std::string_view type_name(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::Boolean:
      return "boolean";
    case Kind::DateTime:
      return "datetime";
    case Kind::Table:
      return "table";
    case Kind::Array:
      return "array";
  }
  return "table";
}

// A mode name as a string, or as a table whose one key names it over an empty value.
Refusal read_display_mode(const Node& value, DisplayMode& out) {
  // For example, `"compact"`, `{ compact = {} }` and `{ standard = [] }` are accepted, and `{
  // compact = 1 }` gives "expected table, found integer".
  if (value.kind == Kind::String) {
    const auto mode = mode_named(value.string);
    if (!mode) return unknown_mode(value.string, value.region);
    out = *mode;
    return std::nullopt;
  }
  if (value.kind != Kind::Table) return Fault{"wanted string or table", value.region};
  if (value.entries.empty()) {
    return Fault{"wanted exactly 1 element, found 0 elements", value.region};
  }
  if (value.entries.size() > 1) {
    return Fault{"wanted exactly 1 element, more than 1 element", value.region};
  }
  // The one entry's key is the mode name; an unknown name is reported at the key, not the value.
  const toml::Entry& entry = value.entries.front();
  const auto mode = mode_named(entry.key);
  if (!mode) return unknown_mode(entry.key, entry.key_region);
  const Node& unit = entry.value;
  if (unit.kind == Kind::Table) {
    if (!unit.entries.empty()) return Fault{"expected empty table", unit.region};
  } else if (unit.kind == Kind::Array) {
    if (!unit.elements.empty()) return Fault{"expected empty array", unit.region};
  } else {
    return Fault{"expected table, found " + std::string(type_name(unit.kind)), unit.region};
  }
  out = *mode;
  return std::nullopt;
}

// Captureless lambdas convert to this function pointer, which keeps the field arrays constexpr.
template <typename Record>
struct Field {
  std::string_view key;
  Refusal (*read)(const Node&, Record&);
};

// Keys in declaration order: the positional form depends on it.
constexpr std::array<Field<AgentConfig>, 2> AGENT_FIELDS{{
    {"id", [](const Node& v, AgentConfig& r) { return read_text(v, r.id); }},
    {"log_level", [](const Node& v, AgentConfig& r) { return read_text(v, r.log_level); }},
}};

constexpr std::array<Field<ConnectionConfig>, 2> CONNECTION_FIELDS{{
    {"websocket_url",
     [](const Node& v, ConnectionConfig& r) { return read_optional_text(v, r.websocket_url); }},
    {"api_key",
     [](const Node& v, ConnectionConfig& r) { return read_optional_text(v, r.api_key); }},
}};

constexpr std::array<Field<RabbitMQConfig>, 3> RABBITMQ_FIELDS{{
    {"url", [](const Node& v, RabbitMQConfig& r) { return read_text(v, r.url); }},
    {"alerts_exchange",
     [](const Node& v, RabbitMQConfig& r) { return read_text(v, r.alerts_exchange); }},
    {"prefetch_count",
     [](const Node& v, RabbitMQConfig& r) { return read_unsigned(v, r.prefetch_count, "u16"); }},
}};

// Order matches `DisplayConfig`: `display = [50, "B"]` sets max_alerts to 50 and min_tier to "B".
constexpr std::array<Field<DisplayConfig>, 7> DISPLAY_FIELDS{{
    {"max_alerts",
     [](const Node& v, DisplayConfig& r) {
       return read_count(v, r.max_alerts, "max_alerts", MAX_ALERTS_LIMIT);
     }},
    {"min_tier", [](const Node& v, DisplayConfig& r) { return read_text(v, r.min_tier); }},
    {"audio_alerts", [](const Node& v, DisplayConfig& r) { return read_bool(v, r.audio_alerts); }},
    {"update_interval_ms",
     [](const Node& v, DisplayConfig& r) -> Refusal {
       // The kind and u64 range are checked first; zero and the upper limit are checked only after
       // a value has been written.
       if (auto refusal = read_unsigned(v, r.update_interval_ms, "u64")) return refusal;
       // The redraw timer needs a period.
       if (r.update_interval_ms == 0) {
         return invalid_value(v, "`update_interval_ms` of at least 1");
       }
       // Far beyond any use, and well inside what the timer's clock can add to now.
       if (r.update_interval_ms > UPDATE_INTERVAL_LIMIT_MS) {
         return invalid_value(
             v, fmt::format("`update_interval_ms` of at most {}", UPDATE_INTERVAL_LIMIT_MS));
       }
       return std::nullopt;
     }},
    {"display_lines",
     [](const Node& v, DisplayConfig& r) {
       return read_count(v, r.display_lines, "display_lines", DISPLAY_LINES_LIMIT);
     }},
    {"display_mode",
     [](const Node& v, DisplayConfig& r) { return read_display_mode(v, r.display_mode); }},
    {"always_on_top",
     [](const Node& v, DisplayConfig& r) { return read_bool(v, r.always_on_top); }},
}};

// Table form: each entry goes to the first field with its key, in document order, and unmatched
// keys are ignored. Array form: elements fill fields by position, elements beyond N are ignored,
// and missing ones leave defaults. Any other kind is refused as "struct <name>".
template <typename Record, std::size_t N>
Refusal read_table(const Node& value, Record& record, const std::array<Field<Record>, N>& fields,
                   std::string_view struct_name) {
  switch (value.kind) {
    case Kind::Table:
      for (const toml::Entry& entry : value.entries) {
        for (const auto& field : fields) {
          if (field.key != entry.key) continue;
          if (auto refusal = field.read(entry.value, record)) return refusal;
          break;
        }
      }
      return std::nullopt;
    case Kind::Array: {
      const std::size_t count = std::min(N, value.elements.size());
      for (std::size_t i = 0; i < count; ++i) {
        if (auto refusal = fields[i].read(value.elements[i], record)) return refusal;
      }
      return std::nullopt;
    }
    case Kind::DateTime:
      return std::nullopt;  // read as a table without keys
    default:
      return invalid_type(value, "struct " + std::string(struct_name));
  }
}

Fault missing(std::string_view key) {
  return {json::missing_field(key).message, {{1, 1}, {1, 1}}};
}

}  // namespace

// `agent` and `display` must appear, even as empty tables, while `connection` and `rabbitmq` may
// be absent. A refusal inside any present section is reported before a missing one.
std::expected<Config, toml::Fault> read_config(const toml::Node& root) {
  Config config;
  bool has_agent = false;
  bool has_display = false;
  for (const toml::Entry& entry : root.entries) {
    Refusal refusal;
    if (entry.key == "agent") {
      has_agent = true;
      refusal = read_table(entry.value, config.agent, AGENT_FIELDS, "AgentConfig");
    } else if (entry.key == "connection") {
      refusal = read_table(entry.value, config.connection, CONNECTION_FIELDS, "ConnectionConfig");
    } else if (entry.key == "rabbitmq") {
      refusal = read_table(entry.value, config.rabbitmq, RABBITMQ_FIELDS, "RabbitMQConfig");
    } else if (entry.key == "display") {
      has_display = true;
      refusal = read_table(entry.value, config.display, DISPLAY_FIELDS, "DisplayConfig");
    }
    if (refusal) return std::unexpected(std::move(*refusal));
  }
  // When both sections are missing, only `agent` is named.
  if (!has_agent) return std::unexpected(missing("agent"));
  if (!has_display) return std::unexpected(missing("display"));
  return config;
}

}  // namespace orlenta::core
