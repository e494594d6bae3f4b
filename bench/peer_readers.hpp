// The same records read with general-purpose JSON libraries, to compare our reader against.
#pragma once

#include <optional>
#include <string_view>

#include <simdjson.h>

#include "orlenta_core/server_message.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::bench {

// nlohmann::json: parse the whole text, then take each field from the tree.
std::optional<quorbinet::types::EvaluatedAlert> nlohmann_read_body(std::string_view body);
std::optional<core::ServerMessage> nlohmann_read_frame(std::string_view text);

// simdjson on demand: each field typed straight from the text as it is walked. The text must
// carry simdjson's padding.
// The name of the kernel simdjson's on-demand API was compiled for ("haswell", "fallback"...).
std::string_view simdjson_on_demand_kernel();

class SimdjsonReader {
 public:
  std::optional<quorbinet::types::EvaluatedAlert> read_body(const simdjson::padded_string& body);
  std::optional<core::ServerMessage> read_frame(const simdjson::padded_string& text);

 private:
  simdjson::ondemand::parser parser_;
};

}  // namespace orlenta::bench
