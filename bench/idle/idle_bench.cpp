// Runs the real program in a pseudo-terminal with no traffic and reports its CPU time and
// wake-ups (context switches) per thread, beside the wake-ups its timers alone explain: the
// redraw ticks and, on the broker feed, the AMQP heartbeats.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "orlenta_bench_harness/own_vhost.hpp"
#include "orlenta_bench_harness/process_sample.hpp"
#include "orlenta_core/config.hpp"
#include "orlenta_ws_test_server/server.hpp"
#include "platform_amqp/amqp.hpp"

extern char** environ;

namespace orlenta::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* EXCHANGE = "quorbinet.alerts.evaluated";
constexpr const char* QUEUE = "quorbinet.alerts.evaluated.orlenta-terminal";

struct Settings {
  double seconds = 60;
  double warmup = 3;
  std::vector<std::string> feeds = {"broker", "websocket"};
  std::string program = ORLENTA_BINARY;
  std::string amqp_url = "amqp://guest:guest@127.0.0.1:5673/%2f";
  bool strace = false;
};

std::chrono::milliseconds to_ms(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

// The URL without its password, for the report.
std::string shown_url(const std::string& url) {
  const auto authority = url.find("//");
  const auto at = url.find('@');
  if (authority == std::string::npos || at == std::string::npos) return url;
  const auto colon = url.find(':', authority + 2);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

template <class T>
T run_coroutine(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

// Waits until the program consumes from its queue; gives the heartbeat the broker grants a
// connection asking what the program asks (the layer's default), in seconds.
asio::awaitable<std::expected<int, std::string>> wait_consuming(std::string url,
                                                                std::chrono::seconds limit) {
  auto connection = co_await platform::amqp::Connection::open(url);
  if (!connection) co_return std::unexpected(connection.error().message());
  const int heartbeat = static_cast<int>(connection->heartbeat().count());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto channel = co_await connection->create_channel();
    if (!channel) co_return std::unexpected(channel.error().message());
    platform::amqp::QueueDeclareOptions passive;
    passive.passive = true;
    auto info = co_await channel->queue_declare(QUEUE, passive);
    if (info && info->consumer_count > 0) {
      (void)co_await connection->close();
      co_return heartbeat;
    }
    timer.expires_after(100ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return std::unexpected(fmt::format("no consumer on {} after {} s", QUEUE, limit.count()));
}

// The alert count of the last footer drawn (" - N alerts (").
std::optional<long> last_alert_count(const std::string& output) {
  const auto at = output.rfind(" alerts (");
  if (at == std::string::npos) return std::nullopt;
  auto start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1])))
    --start;
  if (start == at) return std::nullopt;
  return std::stol(output.substr(start, at - start));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `strace -f -c` attached to every thread of the program for one window; its summary. The
// tracer stops the threads at each call, so this window's switch counts mean nothing.
std::string strace_window(testing::PtySession& session, std::chrono::milliseconds window,
                          const fs::path& directory) {
  const std::string out = (directory / "strace.txt").string();
  std::vector<std::string> argv = {"strace", "-f", "-c", "-q",
                                   "-o",     out,  "-p", std::to_string(session.pid())};
  std::vector<char*> raw;
  for (auto& word : argv)
    raw.push_back(word.data());
  raw.push_back(nullptr);
  pid_t tracer = -1;
  if (posix_spawnp(&tracer, "strace", nullptr, nullptr, raw.data(), environ) != 0) {
    return "strace could not be started\n";
  }
  session.drain(window);
  ::kill(tracer, SIGINT);  // detaches and writes the summary
  int status = 0;
  ::waitpid(tracer, &status, 0);
  return read_file(out);
}

struct Expected {
  long ticks = 0;
  long heartbeat_wakeups = 0;
  std::string heartbeat_text;
};

Expected expected_wakeups(double window, std::uint64_t interval_ms, std::optional<int> heartbeat) {
  Expected e;
  e.ticks = std::lround(window * 1000 / static_cast<double>(interval_ms));
  if (heartbeat && *heartbeat > 0) {
    // The I/O thread calls into the library every half period, and the broker sends a
    // heartbeat about every half period: about two wake-ups per half period.
    const double half = *heartbeat / 2.0;
    e.heartbeat_wakeups = 2 * std::lround(window / half);
    e.heartbeat_text = fmt::format(
        " + about {} from AMQP heartbeats (negotiated {} s: the I/O thread calls in every {:g} s "
        "and the broker sends one about every {:g} s)",
        e.heartbeat_wakeups, *heartbeat, half, half);
  } else if (heartbeat) {
    e.heartbeat_text = " (no AMQP heartbeat negotiated)";
  }
  return e;
}

void print_report(const std::string& title, const Settings& settings, std::uint64_t interval_ms,
                  pid_t pid, const ProcessDelta& d, const Expected& expected,
                  std::optional<long> alerts) {
  // The rows' sums, so that the totals add up to the table below.
  const ThreadsTotal& total = d.living_threads;
  const double cpu = total.cpu_seconds();
  const std::uint64_t wakeups = total.context_switches();
  fmt::print("== {}\n", title);
  fmt::print("measured {:.2f} s after {:g} s of warm-up; update_interval_ms {}; alerts shown: {}\n",
             d.wall_seconds, settings.warmup, interval_ms,
             alerts ? std::to_string(*alerts) : std::string("?"));
  fmt::print("CPU time: {:.3f} s (user {:.3f} s, system {:.3f} s", cpu, total.user_seconds,
             total.system_seconds);
  if (total.on_cpu_seconds) fmt::print("; on CPU {:.4f} s by schedstat", *total.on_cpu_seconds);
  fmt::print("), {:.3f}% of one core\n", 100 * cpu / d.wall_seconds);
  fmt::print("wake-ups: {} (voluntary {}, involuntary {}), {:.2f} per second\n", wakeups,
             total.voluntary, total.involuntary, static_cast<double>(wakeups) / d.wall_seconds);
  fmt::print("timers explain: {} redraw ticks (every {} ms){} = {}\n", expected.ticks, interval_ms,
             expected.heartbeat_text, expected.ticks + expected.heartbeat_wakeups);
  if (d.threads_ended > 0) fmt::print("threads that ended meanwhile: {}\n", d.threads_ended);
  fmt::print("  {:>8}  {:<16} {:<14} {:>7} {:>9} {:>10} {:>12}\n", "tid", "thread", "waits in",
             "CPU s", "on CPU s", "voluntary", "involuntary");
  for (const auto& [tid, t] : d.threads) {
    fmt::print("  {:>8}  {:<16} {:<14} {:>7.3f} {:>9} {:>10} {:>12}\n", tid,
               t.name + (tid == pid ? " (main)" : ""), t.blocked_in, t.cpu_seconds,
               t.on_cpu_seconds ? fmt::format("{:.4f}", *t.on_cpu_seconds) : "?", t.voluntary,
               t.involuntary);
  }
}

// "orlenta-idle-<pid>" on the broker of scripts/start-broker; why not, when it cannot be made.
std::expected<OwnVhost, std::string> own_vhost(const std::string& url) {
  auto broker = parse_broker_url(url);
  if (!broker) return std::unexpected(broker.error());
  auto made = OwnVhost::create(*broker, fmt::format("orlenta-idle-{}", ::getpid()));
  if (!made) return std::unexpected(made.error());
  if (!*made) {
    return std::unexpected(fmt::format("no broker control here ({} or {} missing)",
                                       broker_state_file(broker->port), RABBITMQCTL));
  }
  return std::move(**made);
}

// One idle run of the program on one feed; false when the run itself went wrong.
bool run_feed(const Settings& settings, const std::string& feed) {
  const fs::path directory =
      fs::temp_directory_path() / fmt::format("orlenta-idle-{}-{}", ::getpid(), feed);
  fs::create_directories(directory);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{directory};

  std::optional<OwnVhost> vhost;
  std::unique_ptr<test_support::WsTestServer> server;
  std::string config_text = "[agent]\n";
  std::string title;
  std::string broker_url;
  if (feed == "broker") {
    broker_url = settings.amqp_url;
    std::string where = "the URL's own vhost, shared: other runs' alerts may reach it";
    if (auto made = own_vhost(settings.amqp_url)) {
      vhost.emplace(std::move(*made));
      broker_url = vhost->url();
      where = "a vhost of its own";
    } else {
      fmt::print(stderr, "idle bench: {}; using the URL's vhost\n", made.error());
    }
    config_text +=
        fmt::format("[rabbitmq]\nurl = \"{}\"\nalerts_exchange = \"{}\"\n", broker_url, EXCHANGE);
    title =
        fmt::format("broker feed: {} ({}), exchange {}", shown_url(broker_url), where, EXCHANGE);
  } else {
    server = std::make_unique<test_support::WsTestServer>();
    const std::string url = server->url("/api/ws/alerts");
    config_text += fmt::format("[connection]\nwebsocket_url = \"{}\"\n", url);
    title = fmt::format("WebSocket feed: {} (a server on loopback that sends nothing)", url);
  }
  config_text += "[display]\n";  // every display setting at its default
  const fs::path config_path = directory / "orlenta.toml";
  std::ofstream(config_path) << config_text;
  auto config = core::Config::from_file(config_path.string());
  if (!config) throw std::runtime_error(config.error().report());
  const std::uint64_t interval_ms = config->display.update_interval_ms;

  testing::Launch launch;
  launch.argv = {settings.program, "--config", config_path.string()};
  launch.unset = {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY"};
  launch.environment = {{"NO_COLOR", "1"}, {"TZ", "UTC0"}};
  launch.working_directory = directory.string();
  auto session = testing::PtySession::start(launch);
  if (!session) throw std::runtime_error(session.error());
  if (!session->wait_for(" alerts (", 20s)) {
    throw std::runtime_error("the table did not show:\n" + session->output());
  }

  std::optional<int> heartbeat;
  if (server) {
    (void)server->wait_connection();
  } else {
    auto consuming = run_coroutine(wait_consuming(broker_url, 30s));
    if (!consuming) throw std::runtime_error(consuming.error());
    heartbeat = *consuming;
  }
  session->drain(to_ms(settings.warmup));

  const auto before = sample_process(session->pid());
  session->drain(to_ms(settings.seconds));
  const auto after = sample_process(session->pid());
  if (!before || !after) throw std::runtime_error("cannot read /proc for the program");
  const ProcessDelta delta = difference(*before, *after);
  const auto alerts = last_alert_count(session->output());

  std::string traced;
  if (settings.strace) traced = strace_window(*session, to_ms(settings.seconds), directory);

  session->write("q");
  const auto status = session->wait_exit(20s);

  print_report(title, settings, interval_ms, session->pid(), delta,
               expected_wakeups(delta.wall_seconds, interval_ms, heartbeat), alerts);
  if (settings.strace) {
    fmt::print("system calls over a further {:g} s with strace -f -c attached:\n{}\n",
               settings.seconds, traced);
  }
  fmt::print("stopped with q: {}\n\n",
             status ? fmt::format("exit status {}", *status) : std::string("did not stop"));
  if (alerts.value_or(0) != 0) fmt::print(stderr, "idle bench: alerts arrived during the run\n");
  return status == 0 && !before->threads.empty() && !after->threads.empty();
}

}  // namespace
}  // namespace orlenta::bench

int main(int argc, char** argv) {
  orlenta::bench::Settings settings;
  if (const char* url = std::getenv("ORLENTA_TEST_AMQP_URL"); url != nullptr && *url != '\0') {
    settings.amqp_url = url;
  }
  CLI::App app{"Runs orlenta idle in a pseudo-terminal and reports its CPU time and wake-ups",
               "orlenta_idle_bench"};
  app.add_option("--seconds", settings.seconds, "Length of the measured window")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--warmup", settings.warmup, "Seconds left out after start-up")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--feed", settings.feeds, "broker, websocket, or both")
      ->check(CLI::IsMember({"broker", "websocket"}))
      ->capture_default_str();
  app.add_option("--program", settings.program, "The orlenta binary")->capture_default_str();
  app.add_option("--amqp-url", settings.amqp_url, "Test broker (ORLENTA_TEST_AMQP_URL)");
  app.add_flag("--strace", settings.strace,
               "Also count system calls with strace -f -c over a second window");
  CLI11_PARSE(app, argc, argv);

  bool ok = true;
  for (const auto& feed : settings.feeds) {
    try {
      ok = orlenta::bench::run_feed(settings, feed) && ok;
    } catch (const std::exception& error) {
      fmt::print(stderr, "idle bench, {} feed: {}\n", feed, error.what());
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
