// Maps a parsed TOML document onto `Config`: tables, positional arrays and the exact texts
// of each refusal.
#pragma once

#include <expected>

#include "orlenta_core/config.hpp"
#include "toml_document.hpp"

namespace orlenta::core {

// The first refusal in document order ends the reading.
std::expected<Config, toml::Fault> read_config(const toml::Node& root);

}  // namespace orlenta::core
