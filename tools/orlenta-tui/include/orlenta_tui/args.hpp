// The command line of `orlenta`: options, their environment variables, help and version.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace orlenta::tui {

inline constexpr const char* PROGRAM_VERSION = "0.1.0";

struct Args {
  std::string config = "orlenta.toml";
  std::optional<std::string> rabbitmq_url;
  std::optional<std::string> websocket_url;
  std::optional<std::string> api_key;
  std::optional<std::string> tier;
  std::optional<std::size_t> lines;
  bool standard = false;

  // Each option from the command line, else from its environment variable, else its
  // default. Help and version text go to `out` and give exit status 0; a usage error goes
  // to `err` and gives exit status 2. `argv[0]` names the program in usage lines.
  static std::expected<Args, int> parse(std::span<const char* const> argv, std::ostream& out,
                                        std::ostream& err);
};

}  // namespace orlenta::tui
