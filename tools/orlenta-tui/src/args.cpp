#include "orlenta_tui/args.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <ostream>
#include <string_view>

#include "orlenta_core/config.hpp"

namespace orlenta::tui {
namespace {

constexpr const char* SHORT_ABOUT = "Orlenta - Real-time terminal display of trading alerts";
constexpr const char* LONG_ABOUT =
    "Orlenta - Real-time terminal display of trading alerts\n\n"
    "Displays HOD breaks, LOD breaks, volume acceleration, and reversal alerts in a scrolling "
    "terminal view. Connects to RabbitMQ to consume enriched alerts.";

// CLI11 would take "-3", "0x10", "+5" or " 5" for an unsigned value: only plain digits
// within the table's bound are a number of lines.
std::string check_lines(const std::string& text) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (!digits || ec != std::errc{} || ptr != end || value > core::DISPLAY_LINES_LIMIT) {
    return "expected a whole number from 0 to " + std::to_string(core::DISPLAY_LINES_LIMIT) +
           ", got '" + text + "'";
  }
  return {};
}

struct Texts {
  std::string rabbitmq_url;
  std::string websocket_url;
  std::string api_key;
  std::string tier;
  std::string lines;
};

}  // namespace

std::expected<Args, int> Args::parse(std::span<const char* const> argv, std::ostream& out,
                                     std::ostream& err) {
  Args args;
  Texts texts;
  CLI::App app{SHORT_ABOUT, "orlenta"};

  app.add_option("-c,--config", args.config, "Path to configuration file")
      ->type_name("CONFIG")
      ->envname("QUORBINET_CONFIG")
      ->capture_default_str();
  auto* rabbitmq_url =
      app.add_option("--rabbitmq-url", texts.rabbitmq_url, "RabbitMQ URL (overrides config file)")
          ->type_name("RABBITMQ_URL")
          ->envname("RABBITMQ_URL");
  auto* websocket_url = app.add_option("--websocket-url", texts.websocket_url,
                                       "WebSocket URL (overrides RabbitMQ connection) e.g., "
                                       "ws://api.example.com:8080/api/ws/alerts")
                            ->type_name("WEBSOCKET_URL")
                            ->envname("WEBSOCKET_URL");
  auto* api_key = app.add_option("--api-key", texts.api_key, "API key for WebSocket authentication")
                      ->type_name("API_KEY")
                      ->envname("API_KEY");
  auto* tier =
      app.add_option("-t,--tier", texts.tier, "Minimum quality tier to display (A, B, or C)")
          ->type_name("TIER");
  auto* lines = app.add_option("-n,--lines", texts.lines, "Number of alert lines to display")
                    ->type_name("LINES")
                    ->check(CLI::Validator(check_lines, "", "LINES"));
  app.add_flag("--standard", args.standard,
               "Use standard display mode (2 lines per alert with company info)")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->disable_flag_override();
  app.set_help_flag("-h", "Print help (see more with '--help')");
  app.set_help_all_flag("--help", "Print help");
  app.set_version_flag("-V,--version", PROGRAM_VERSION, "Print version");

  static const char* const NO_ARGUMENTS[] = {"orlenta"};
  if (argv.empty()) argv = NO_ARGUMENTS;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForAllHelp& e) {
    app.description(LONG_ABOUT);
    return std::unexpected(app.exit(e, out, err) == 0 ? 0 : 2);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(app.exit(e, out, err) == 0 ? 0 : 2);
  }

  const auto given = [](const CLI::Option* option, std::string& text) {
    return option->count() > 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
  };
  args.rabbitmq_url = given(rabbitmq_url, texts.rabbitmq_url);
  args.websocket_url = given(websocket_url, texts.websocket_url);
  args.api_key = given(api_key, texts.api_key);
  args.tier = given(tier, texts.tier);
  if (lines->count() > 0) args.lines = std::stoull(texts.lines);
  return args;
}

}  // namespace orlenta::tui
