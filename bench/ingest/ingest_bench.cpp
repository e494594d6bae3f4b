// Whole-program ingest: the same backlog of alert bodies drained by `orlenta` on a
// pseudo-terminal and by a bare consumer that only receives and acknowledges, in one run.
//
// The program's queue lets a message wait 5 seconds at most, so a standing backlog of
// 100,000 cannot be built up front. Each drain therefore starts with the consumer stopped
// (SIGSTOP) and a backlog of --depth bodies in its queue, resumes it, and keeps the queue
// topped up to --depth until all --count bodies are published; the drain ends when the last
// body has been handled (the program: its row is drawn; the bare consumer: acknowledged).
// Every drain checks that nothing expired into the dead-letter queue.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "amqp_admin.hpp"
#include "orlenta_bench_harness/own_vhost.hpp"
#include "orlenta_bench_harness/process_sample.hpp"
#include "sample_alerts.hpp"
#include "watched_child.hpp"

namespace orlenta::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* DEFAULT_URL = "amqp://guest:guest@127.0.0.1:5673/%2f";
constexpr std::size_t CORPUS_SIZE = 1000;
constexpr std::uint64_t PUBLISH_BATCH = 1000;

struct Settings {
  std::string url = DEFAULT_URL;
  std::string program;
  std::string bare;
  std::uint64_t count = 100'000;
  std::uint64_t warmup = 2'000;
  std::uint64_t depth = 5'000;
  std::uint16_t prefetch = 10;
  std::uint64_t max_alerts = 1'000;
  std::uint64_t display_lines = 3;
  std::string min_tier = "C";
  int repetitions = 3;
  std::string exchange = "quorbinet.alerts.evaluated";
  std::string subjects = "both";
  bool own_vhost = true;
  bool rss_trace = false;
  std::uint64_t seed = 20251215;
};

struct Phase {
  std::uint64_t bodies = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t context_switches = 0;
  std::uint64_t peak_rss_kib = 0;
  std::uint64_t rss_kib = 0;
  std::optional<std::uint32_t> min_depth;  // lowest queue depth seen while topping up
  std::uint32_t dead_lettered = 0;
  std::uint32_t left = 0;

  double rate() const { return seconds > 0 ? static_cast<double>(bodies) / seconds : 0; }
};

struct Run {
  std::string subject;
  std::uint64_t start_peak_rss_kib = 0;
  Phase warmup;
  Phase drain;
};

struct Bodies {
  std::vector<std::string> corpus;
  std::vector<std::string> sentinels;  // one per phase; only the program looks at them
};

// The symbol of the last body of phase i, which shows when the program has drawn it.
std::string sentinel_symbol(std::size_t phase) {
  return fmt::format("ZQEND{}", phase);
}

Bodies make_bodies(std::uint64_t seed) {
  Bodies bodies;
  std::mt19937_64 rng(seed);
  const auto now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < CORPUS_SIZE; ++i)
    bodies.corpus.push_back(testing::random_sample_body(rng, now));
  for (std::size_t phase = 0; phase < 2; ++phase) {
    testing::SampleOptions options;
    options.tier = 'A';
    options.symbol = sentinel_symbol(phase);
    bodies.sentinels.push_back(testing::sample_body(rng, now, options));
  }
  return bodies;
}

std::string kib_as_mib(std::uint64_t kib) {
  return fmt::format("{:.1f}", static_cast<double>(kib) / 1024.0);
}

template <typename T>
T require(std::expected<T, std::string> value, std::string_view what) {
  if (!value) throw std::runtime_error(fmt::format("{}: {}", what, value.error()));
  return std::move(*value);
}

void require(std::expected<void, std::string> value, std::string_view what) {
  if (!value) throw std::runtime_error(fmt::format("{}: {}", what, value.error()));
}

QueueCounts counts_of(BrokerAdmin& admin, const std::string& queue) {
  auto counts = require(admin.inspect(queue), "inspect");
  return counts.value_or(QueueCounts{});
}

// Waits until `queue` has a consumer (the child's basic.consume has gone through).
void wait_consumed(BrokerAdmin& admin, const std::string& queue) {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    auto counts = require(admin.inspect(queue), "inspect");
    if (counts && counts->consumers > 0) return;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("no consumer on " + queue + " after 30 s");
}

// Resident memory every 50 ms while a drain runs, to tell a rise with the count of bodies from
// a peak that comes and goes.
class RssTrace {
 public:
  explicit RssTrace(pid_t pid) : pid_(pid) {
    if (pid_ == 0) return;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (auto sample = sample_process(pid_)) samples_.push_back(sample->rss_kib);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~RssTrace() { finish(); }
  void print(const std::string& what) {
    finish();
    if (pid_ == 0) return;
    std::string line;
    for (const auto kib : samples_)
      line += " " + kib_as_mib(kib);
    fmt::print("  RSS MiB every 50 ms, {}:{}\n", what, line);
  }

 private:
  void finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::vector<std::uint64_t> samples_;
  std::thread thread_;
};

class Drainer {
 public:
  Drainer(const Settings& settings, BrokerAdmin& admin, const Bodies& bodies)
      : settings_(settings), admin_(admin), bodies_(bodies) {}

  // `n` bodies, the last of them the phase's sentinel, through `queue` into `child`.
  Phase drain(WatchedChild& child, const std::string& queue, std::uint64_t n, std::size_t phase) {
    if (!child.pause()) throw std::runtime_error("the consumer did not stop");
    std::uint64_t published = 0;
    auto send = [&](std::uint64_t k) {
      for (std::uint64_t i = 0; i < k; ++i, ++published) {
        const std::string& body = published + 1 == n
                                      ? bodies_.sentinels[phase]
                                      : bodies_.corpus[cursor_++ % bodies_.corpus.size()];
        require(admin_.publish(queue, body), "publish");
      }
    };
    const std::uint64_t prefill = std::min(n, settings_.depth);
    send(prefill);
    // The stopped consumer may already hold its prefetch window.
    const std::uint64_t window =
        settings_.prefetch == 0 ? prefill : std::min<std::uint64_t>(settings_.prefetch, prefill);
    for (const auto deadline = Clock::now() + 30s;;) {
      if (counts_of(admin_, queue).ready + window >= prefill) break;
      if (Clock::now() > deadline) throw std::runtime_error("the backlog did not reach the queue");
      std::this_thread::sleep_for(1ms);
    }

    Phase result;
    result.bodies = n;
    const auto before = sample_process(child.pid());
    const auto start = Clock::now();
    RssTrace trace(settings_.rss_trace ? child.pid() : 0);
    child.resume();
    while (published < n) {
      const std::uint32_t ready = counts_of(admin_, queue).ready;
      result.min_depth = std::min(result.min_depth.value_or(ready), ready);
      if (ready < settings_.depth) {
        send(std::min({settings_.depth - ready, n - published, PUBLISH_BATCH}));
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    const auto limit = 60s + std::chrono::milliseconds(n);  // far beyond 1,000 bodies a second
    const auto end =
        child.wait_mark(phase, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (!end) throw std::runtime_error(fmt::format("phase {} did not end", phase));
    const auto after = sample_process(child.pid());
    trace.print(fmt::format("phase {} of pid {}", phase, child.pid()));
    if (!before || !after) throw std::runtime_error("cannot read /proc for the consumer");
    const ProcessDelta used = difference(*before, *after);
    result.seconds = std::chrono::duration<double>(*end - start).count();
    result.cpu_seconds = used.cpu_seconds();
    result.context_switches = used.living_threads.context_switches();
    result.peak_rss_kib = after->peak_rss_kib;
    result.rss_kib = after->rss_kib;
    result.dead_lettered = counts_of(admin_, queue + ".dlq").ready;
    result.left = counts_of(admin_, queue).ready;
    return result;
  }

 private:
  const Settings& settings_;
  BrokerAdmin& admin_;
  const Bodies& bodies_;
  std::size_t cursor_ = 0;
};

std::string program_config(const Settings& settings, const std::string& url) {
  return fmt::format(
      "[agent]\nid = \"orlenta-ingest\"\n\n[rabbitmq]\nurl = \"{}\"\nalerts_exchange = \"{}\"\n"
      "prefetch_count = {}\n\n[display]\nmax_alerts = {}\ndisplay_lines = {}\nmin_tier = \"{}\"\n",
      url, settings.exchange, settings.prefetch, settings.max_alerts, settings.display_lines,
      settings.min_tier);
}

// The warm-up and the timed drain of one consumer, and its peak RSS before them.
Run drain_both(std::string subject, WatchedChild& child, const std::string& queue,
               const Settings& settings, Drainer& drainer) {
  Run run;
  run.subject = std::move(subject);
  run.start_peak_rss_kib = sample_process(child.pid()).value_or(ProcessSample{}).peak_rss_kib;
  run.warmup = drainer.drain(child, queue, settings.warmup, 0);
  run.drain = drainer.drain(child, queue, settings.count, 1);
  return run;
}

Run run_program(const Settings& settings, BrokerAdmin& admin, Drainer& drainer,
                const std::string& url, int repetition) {
  const std::string queue = settings.exchange + ".orlenta-terminal";
  if (auto counts = require(admin.inspect(queue), "inspect"); counts && counts->consumers > 0) {
    throw std::runtime_error(queue + " already has a consumer; is another orlenta running?");
  }
  const fs::path directory =
      fs::temp_directory_path() / fmt::format("orlenta-ingest-{}-{}", ::getpid(), repetition);
  fs::create_directories(directory);
  const fs::path config = directory / "ingest.toml";
  std::ofstream(config) << program_config(settings, url);

  ChildLaunch launch;
  launch.argv = {settings.program, "--config", config.string()};
  launch.environment = {{"TZ", "UTC0"}, {"NO_COLOR", "1"}};
  launch.unset = {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY"};
  launch.working_directory = directory.string();
  auto child = require(WatchedChild::start_on_terminal(launch, " alerts (",
                                                       {sentinel_symbol(0), sentinel_symbol(1)}),
                       "start orlenta");
  if (!child->wait_ready(30s)) {
    throw std::runtime_error("orlenta drew no table within 30 s; its output began:\n" +
                             child->head());
  }
  wait_consumed(admin, queue);

  Run run = drain_both("orlenta", *child, queue, settings, drainer);
  child->write("q");
  if (child->wait_exit(20s) != 0) throw std::runtime_error("orlenta did not stop cleanly");
  (void)admin.delete_queue(queue);
  (void)admin.delete_queue(queue + ".dlq");
  fs::remove_all(directory);
  return run;
}

Run run_bare(const Settings& settings, BrokerAdmin& admin, Drainer& drainer,
             const std::string& url) {
  const std::string queue = fmt::format("{}.orlenta-bare-{}", settings.exchange, ::getpid());
  require(admin.declare_program_like_queue(queue), "declare the bare consumer's queue");
  ChildLaunch launch;
  launch.argv = {settings.bare,
                 "--url",
                 url,
                 "--queue",
                 queue,
                 "--prefetch",
                 std::to_string(settings.prefetch),
                 "--marks",
                 fmt::format("{},{}", settings.warmup, settings.warmup + settings.count)};
  auto child = require(WatchedChild::start_on_pipe(launch, 2), "start the bare consumer");
  if (!child->wait_ready(30s)) {
    throw std::runtime_error("the bare consumer did not start; its output:\n" + child->head());
  }
  wait_consumed(admin, queue);

  Run run = drain_both("bare", *child, queue, settings, drainer);
  ::kill(child->pid(), SIGTERM);
  if (child->wait_exit(20s) != 0) throw std::runtime_error("the bare consumer failed");
  (void)admin.delete_queue(queue);
  (void)admin.delete_queue(queue + ".dlq");
  return run;
}

void print_run(const Run& run, int repetition) {
  const Phase& d = run.drain;
  fmt::print(
      "{:>2} {:<8} {:>8.0f} msg/s  {:6.2f} s  cpu {:6.2f} s ({:5.1f} us/msg, {:.2f} switches/msg)  "
      "peak RSS {} MiB "
      "start, {} after {}, {} after {}  min depth {}  dead-lettered {}  left {}\n",
      repetition, run.subject, d.rate(), d.seconds, d.cpu_seconds,
      d.cpu_seconds * 1e6 / static_cast<double>(d.bodies),
      static_cast<double>(d.context_switches) / static_cast<double>(d.bodies),
      kib_as_mib(run.start_peak_rss_kib), kib_as_mib(run.warmup.peak_rss_kib), run.warmup.bodies,
      kib_as_mib(d.peak_rss_kib), run.warmup.bodies + d.bodies,
      d.min_depth ? std::to_string(*d.min_depth) : "-", run.warmup.dead_lettered + d.dead_lettered,
      d.left);
  std::fflush(stdout);
}

template <typename F>
double median_of(const std::vector<Run>& runs, F value) {
  std::vector<double> values;
  for (const auto& run : runs)
    values.push_back(value(run));
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void print_summary(const Settings& settings, const std::vector<Run>& program,
                   const std::vector<Run>& bare) {
  fmt::print("\nmedians of {} repetition(s), {} bodies each after a warm-up of {}:\n",
             settings.repetitions, settings.count, settings.warmup);
  fmt::print("{:<8} {:>10} {:>9} {:>11} {:>14} {:>16} {:>16}\n", "consumer", "msg/s", "cpu s",
             "cpu us/msg", "CPU cores", fmt::format("peak MiB @{}", settings.warmup),
             fmt::format("peak MiB @{}", settings.warmup + settings.count));
  auto line = [&](const char* name, const std::vector<Run>& runs) {
    if (runs.empty()) return;
    const double rate = median_of(runs, [](const Run& r) { return r.drain.rate(); });
    const double cpu = median_of(runs, [](const Run& r) { return r.drain.cpu_seconds; });
    const double per = median_of(runs, [](const Run& r) {
      return r.drain.cpu_seconds * 1e6 / static_cast<double>(r.drain.bodies);
    });
    const double cores =
        median_of(runs, [](const Run& r) { return r.drain.cpu_seconds / r.drain.seconds; });
    const double early = median_of(
        runs, [](const Run& r) { return static_cast<double>(r.warmup.peak_rss_kib) / 1024.0; });
    const double late = median_of(
        runs, [](const Run& r) { return static_cast<double>(r.drain.peak_rss_kib) / 1024.0; });
    fmt::print("{:<8} {:>10.0f} {:>9.2f} {:>11.1f} {:>14.2f} {:>16.1f} {:>16.1f}\n", name, rate,
               cpu, per, cores, early, late);
  };
  line("orlenta", program);
  line("bare", bare);
  if (!program.empty() && !bare.empty()) {
    const double ratio = median_of(program, [](const Run& r) { return r.drain.rate(); }) /
                         median_of(bare, [](const Run& r) { return r.drain.rate(); });
    fmt::print("orlenta / bare: {:.1f}%\n", ratio * 100);
  }
}

int run(const Settings& settings) {
  const BrokerTarget broker = require(parse_broker_url(settings.url), "broker URL");
  // Deleted again, with everything in it, on every way out.
  std::optional<OwnVhost> vhost =
      settings.own_vhost
          ? require(OwnVhost::create(broker, fmt::format("orlenta-ingest-{}", ::getpid())),
                    "own virtual host")
          : std::nullopt;
  const BrokerTarget& target = vhost ? vhost->target() : broker;
  const std::string& url = target.url;
  auto admin = require(BrokerAdmin::connect(target), "broker");
  const Bodies bodies = make_bodies(settings.seed);
  Drainer drainer(settings, admin, bodies);

  std::size_t total_bytes = 0;
  for (const auto& body : bodies.corpus)
    total_bytes += body.size();
  fmt::print(
      "ingest: {} bodies (corpus of {}, {:.0f} bytes on average) after {} warm-up, backlog "
      "depth {}, prefetch {}, max_alerts {}, display_lines {}, {} repetition(s)\n"
      "broker {}:{} vhost '{}'; {} CPUs, load average {:.2f}\n\n",
      settings.count, bodies.corpus.size(),
      static_cast<double>(total_bytes) / static_cast<double>(bodies.corpus.size()), settings.warmup,
      settings.depth, settings.prefetch, settings.max_alerts, settings.display_lines,
      settings.repetitions, broker.host, broker.port, target.vhost,
      std::thread::hardware_concurrency(), load_average());

  std::vector<Run> program;
  std::vector<Run> bare;
  for (int repetition = 1; repetition <= settings.repetitions; ++repetition) {
    if (settings.subjects != "bare") {
      program.push_back(run_program(settings, admin, drainer, url, repetition));
      print_run(program.back(), repetition);
    }
    if (settings.subjects != "orlenta") {
      bare.push_back(run_bare(settings, admin, drainer, url));
      print_run(bare.back(), repetition);
    }
  }
  print_summary(settings, program, bare);
  fmt::print("load average at the end {:.2f}\n", load_average());

  for (const auto& runs : {program, bare}) {
    for (const auto& r : runs) {
      if (r.warmup.dead_lettered + r.drain.dead_lettered + r.drain.left != 0) {
        fmt::print(stderr, "ingest: some bodies expired or were left; the rates above are void\n");
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace orlenta::bench

int main(int argc, char** argv) {
  orlenta::bench::Settings settings;
  if (const char* url = std::getenv("ORLENTA_TEST_AMQP_URL"); url != nullptr && *url != '\0') {
    settings.url = url;
  }
  CLI::App app{"Drains a backlog with orlenta and with a bare consumer and compares them",
               "orlenta_ingest_bench"};
  app.add_option("--program", settings.program, "The orlenta binary")->required();
  app.add_option("--bare", settings.bare, "The bare consumer binary")->required();
  app.add_option("--url", settings.url, "Broker URL (ORLENTA_TEST_AMQP_URL)")
      ->capture_default_str();
  app.add_option("--count", settings.count, "Bodies per timed drain")->capture_default_str();
  app.add_option("--warmup", settings.warmup, "Bodies drained before it")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--depth", settings.depth, "Backlog kept in the queue while publishing")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--prefetch", settings.prefetch, "rabbitmq.prefetch_count for both")
      ->capture_default_str();
  app.add_option("--max-alerts", settings.max_alerts, "display.max_alerts")->capture_default_str();
  app.add_option("--display-lines", settings.display_lines,
                 "display.display_lines (at least 1: the last body must be drawn)")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  app.add_option("--min-tier", settings.min_tier,
                 "display.min_tier (A: most rows are dropped unseen, the last body is tier A)")
      ->check(CLI::IsMember({"A", "B", "C"}))
      ->capture_default_str();
  app.add_option("--repetitions", settings.repetitions, "Runs of each consumer")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--exchange", settings.exchange, "rabbitmq.alerts_exchange")
      ->capture_default_str();
  app.add_option("--only", settings.subjects, "orlenta, bare or both")
      ->check(CLI::IsMember({"orlenta", "bare", "both"}))
      ->capture_default_str();
  app.add_flag("--rss-trace", settings.rss_trace,
               "Print the consumers' resident memory every 50 ms");
  app.add_flag("!--no-own-vhost", settings.own_vhost,
               "Use the URL's virtual host instead of a new one of the run's own");
  CLI11_PARSE(app, argc, argv);
  if (settings.count == 0) {
    fmt::print(stderr, "--count must be positive\n");
    return 2;
  }
  try {
    // The program runs in a folder of its own.
    settings.program = std::filesystem::absolute(settings.program).string();
    settings.bare = std::filesystem::absolute(settings.bare).string();
    return orlenta::bench::run(settings);
  } catch (const std::exception& e) {
    fmt::print(stderr, "ingest: {}\n", e.what());
    return 1;
  }
}
