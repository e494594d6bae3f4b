// The program's settings, loaded once from its TOML configuration file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform_error/error.hpp"
#include "quorbinet_types_core/quality_tier.hpp"

namespace orlenta::core {

// Largest number of alert rows drawn (`display.display_lines`, `--lines`): the table reserves
// that many terminal lines, twice as many in standard mode, plus four.
inline constexpr std::size_t DISPLAY_LINES_LIMIT = 10'000;

// Largest number of alert rows kept (`display.max_alerts`): room for all of them is reserved
// when the table is built.
inline constexpr std::size_t MAX_ALERTS_LIMIT = 100'000;

// Largest configuration file read, far above any real one: a file that never ends (a device,
// an endless pipe) is refused at this size instead of filling the memory.
inline constexpr std::size_t CONFIG_FILE_LIMIT = 16 * 1024 * 1024;

// Longest redraw period (`display.update_interval_ms`), about 31 years.
inline constexpr std::uint64_t UPDATE_INTERVAL_LIMIT_MS = 1'000'000'000'000;

// The value is the shift of the drawn row count: one screen line per alert, or two.
enum class DisplayMode : std::uint8_t { Compact = 0, Standard = 1 };

constexpr std::string_view name(DisplayMode mode) {
  return mode == DisplayMode::Compact ? "compact" : "standard";
}

std::string default_agent_id();
std::string default_log_level();
std::string default_min_tier();
std::string default_alerts_exchange();

// `id` and `log_level` are part of the file format; nothing in the program reads them.
struct AgentConfig {
  std::string id = default_agent_id();
  std::string log_level = default_log_level();

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

struct ConnectionConfig {
  std::optional<std::string> websocket_url;
  std::optional<std::string> api_key;

  friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

struct RabbitMQConfig {
  std::string url;
  std::string alerts_exchange = default_alerts_exchange();
  std::uint16_t prefetch_count = 10;

  friend bool operator==(const RabbitMQConfig&, const RabbitMQConfig&) = default;
};

struct DisplayConfig {
  std::size_t max_alerts = 1000;
  std::string min_tier = default_min_tier();
  bool audio_alerts = true;
  std::uint64_t update_interval_ms = 500;
  std::size_t display_lines = 3;
  DisplayMode display_mode = DisplayMode::Standard;
  bool always_on_top = false;  // accepted and type-checked, read by nothing

  friend bool operator==(const DisplayConfig&, const DisplayConfig&) = default;
};

struct Config {
  AgentConfig agent;
  ConnectionConfig connection;
  RabbitMQConfig rabbitmq;
  DisplayConfig display;

  // Reads the TOML file at `path` (as given, not resolved). Fails with "Failed to read
  // config: {path}" or "Failed to parse config: {path}" over the underlying error.
  static std::expected<Config, platform::error::Error> from_file(std::string_view path);

  // "A" and "B" in either case give their tiers; every other text gives C.
  quorbinet::types::QualityTier min_quality_tier() const;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace orlenta::core
