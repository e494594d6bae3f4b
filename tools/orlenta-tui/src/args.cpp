#include "orlenta_tui/args.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "orlenta_core/config.hpp"
#include "orlenta_tui/screen_text.hpp"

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

// CLI11 reads "--name=" as "--name" and takes the next word as the value. A NUL, which no
// process argument can hold, keeps the empty value with its option ("--name=\0"); each value
// loses it again before it is checked. Words after "--" are left as they are.
constexpr char EMPTY_MARK = '\0';

bool takes_value(const CLI::Option& option) {
  return option.get_items_expected_max() > 0;
}

// The words after the program name, last first, as CLI11 takes them.
std::vector<std::string> reversed_words(const CLI::App& app, std::span<const char* const> argv) {
  std::vector<std::string> words;
  words.reserve(argv.size());
  bool options_end = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string word = argv[i];
    if (!options_end && word.size() > 3 && word.starts_with("--") &&
        word.find('=') == word.size() - 1) {
      const std::string name = word.substr(2, word.size() - 3);
      for (const CLI::Option* option : app.get_options()) {
        if (takes_value(*option) && option->check_lname(name)) {
          word += EMPTY_MARK;
          break;
        }
      }
    }
    options_end = options_end || word == "--";
    words.push_back(std::move(word));
  }
  std::reverse(words.begin(), words.end());
  return words;
}

// The name in usage lines: the file name the program was started under.
std::string program_name(std::string_view first) {
  const std::string_view name = first.substr(first.rfind('/') + 1);
  return name.empty() ? "orlenta" : std::string(name);
}

// CLI11's text for `error` (a message, help or version), with the control characters of the
// words it quotes replaced, as for everything from outside that reaches the terminal.
int report(const CLI::App& app, const CLI::Error& error, std::ostream& out, std::ostream& err) {
  std::ostringstream out_text;
  std::ostringstream err_text;
  const int status = app.exit(error, out_text, err_text);
  out << terminal_safe_lines(out_text.str()) << std::flush;
  err << terminal_safe_lines(err_text.str()) << std::flush;
  return status == 0 ? 0 : 2;
}

}  // namespace

std::expected<Args, int> Args::parse(std::span<const char* const> argv, std::ostream& out,
                                     std::ostream& err) {
  Args args;
  Texts texts;
  CLI::App app{SHORT_ABOUT, "orlenta"};

  auto* config = app.add_option("-c,--config", args.config, "Path to configuration file")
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

  for (CLI::Option* option : app.get_options([](CLI::Option* o) { return takes_value(*o); })) {
    option->transform([](std::string value) {
      std::erase(value, EMPTY_MARK);
      return value;
    });
  }

  static const char* const NO_ARGUMENTS[] = {"orlenta"};
  if (argv.empty()) argv = NO_ARGUMENTS;
  app.name(program_name(argv[0]));
  try {
    app.parse(reversed_words(app, argv));
  } catch (const CLI::CallForAllHelp& e) {
    app.description(LONG_ABOUT);
    return std::unexpected(report(app, e, out, err));
  } catch (const CLI::ParseError& e) {
    return std::unexpected(report(app, e, out, err));
  }

  // CLI11 passes over a variable that is set but empty: set, it counts as given.
  const auto given = [](const CLI::Option* option, std::string& text) {
    if (option->count() > 0) return std::optional<std::string>(std::move(text));
    const std::string& variable = option->get_envname();
    if (!variable.empty() && std::getenv(variable.c_str()) != nullptr) {
      return std::optional<std::string>(std::getenv(variable.c_str()));
    }
    return std::optional<std::string>();
  };
  if (auto path = given(config, args.config)) args.config = std::move(*path);
  args.rabbitmq_url = given(rabbitmq_url, texts.rabbitmq_url);
  args.websocket_url = given(websocket_url, texts.websocket_url);
  args.api_key = given(api_key, texts.api_key);
  args.tier = given(tier, texts.tier);
  if (lines->count() > 0) args.lines = std::stoull(texts.lines);
  return args;
}

}  // namespace orlenta::tui
