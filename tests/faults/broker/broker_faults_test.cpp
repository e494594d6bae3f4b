// Fault runs: the real program in a pseudo-terminal against a RabbitMQ node of these runs' own
// (port 5675, started and stopped by each run, so that nothing else publishes to its exchange
// or reads its queues and every body can be accounted for). The rows are read from the drawn
// frames, the dead-lettered bodies from the node; the counts of log lines assume that no other
// program writes to the shared log meanwhile (the runs hold the program's CTest lock).
//
// ForcedClosesLoseNothingTheBrokerHeld: during a steady stream the node force-closes the
// program's connection 20 times. After each close the program waits 5 s and consumes again.
// What the node held for it meanwhile is either delivered then or, having waited longer than
// the queue's 5 s message TTL (the deliveries left unacknowledged at the close are requeued
// and are older than that by the time the program is back), dead-lettered as "expired". The
// run shows that every published body ends up in the table or in the dead-letter queue, none
// twice in the table and all in publish order; what aged out is the oldest part of what the
// node held, one run of bodies per close; the only bodies in both are those whose
// acknowledgement the close cut off, at most the prefetch count per close.
//
// BrokerStopAndStartLeavesTheProgramRunning: the node is stopped and started again (the
// scripts start it afresh; a restarted broker would keep its durable exchanges, but the
// queue is lost either way). The
// program keeps running and keeps its rows; once the node is back, every consume attempt
// fails, every 5 s, because the queue did not survive (it is not durable and the program sets
// it up once per run), so later alerts do not arrive; "q" still stops it cleanly.
//
// MixedStreamCountsEveryValidBodyAndDeadLettersEveryInvalidOne: 10,000 bodies of which 1,000
// are spoilt in one of many ways. Every valid body is a row, in publish order, and the footer
// counts 9,000; every spoilt one is logged once and dead-lettered as "rejected", and the
// program stops cleanly.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "broker_client.hpp"
#include "child_process.hpp"
#include "own_broker.hpp"
#include "program_log.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"
#include "sample_alerts.hpp"
#include "table_reader.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t BROKER_PORT = 5675;
constexpr const char* EXCHANGE = "quorbinet.alerts.evaluated";
// On a node of its own the program's queue takes the plain name.
constexpr const char* QUEUE = "quorbinet.alerts.evaluated.orlenta-terminal";
constexpr const char* DLQ = "quorbinet.alerts.evaluated.orlenta-terminal.dlq";

// The symbol of the n-th body of a run: the run's letter and five digits.
std::string symbol_of(char prefix, std::uint64_t n) {
  return fmt::format("{}{:05}", prefix, n);
}

std::uint64_t number_of(const std::string& symbol) {
  return std::stoull(symbol.substr(1));
}

// A realistic body of a random kind and tier that carries the given symbol.
std::string body_with_symbol(std::mt19937_64& rng, const std::string& symbol) {
  SampleOptions options;
  options.kind = static_cast<SampleKind>(rng() % SAMPLE_KIND_COUNT);
  options.tier = "ABC"[rng() % 3];
  options.with_optional_fields = rng() % 5 != 0;
  options.symbol = symbol;
  return sample_body(rng, std::chrono::system_clock::now(), options);
}

// The symbol that a body carries, or "" when it has none that reads.
std::string symbol_in(const std::string& body) {
  const std::string key = "\"symbol\":\"";
  const auto at = body.find(key);
  if (at == std::string::npos) return {};
  const auto end = body.find('"', at + key.size());
  return end == std::string::npos ? std::string()
                                  : body.substr(at + key.size(), end - at - key.size());
}

// Publishes bodies at a steady rate on a thread of its own until stopped.
class SteadyStream {
 public:
  SteadyStream(std::string url, char prefix, double per_second)
      : thread_(
            [this, url = std::move(url), prefix, per_second] { run(url, prefix, per_second); }) {}
  ~SteadyStream() { stop(); }

  // Stops and closes the connection gracefully: everything counted has reached the broker.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t published() const { return published_; }
  const std::string& error() const { return error_; }

 private:
  void run(const std::string& url, char prefix, double per_second) {
    auto client = BrokerClient::connect(url);
    if (!client) {
      error_ = client.error();
      return;
    }
    if (auto declared = client->declare_fanout(EXCHANGE); !declared) {
      error_ = declared.error();
      return;
    }
    std::mt19937_64 rng(11);
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / per_second));
    auto next = Clock::now();
    while (!stopping_) {
      const std::string body = body_with_symbol(rng, symbol_of(prefix, published_));
      if (auto sent = client->publish(EXCHANGE, body); !sent) {
        error_ = sent.error();
        return;
      }
      ++published_;
      next += period;
      std::this_thread::sleep_until(next);
    }
    if (auto closed = client->close(); !closed) error_ = closed.error();
  }

  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> published_{0};
  std::string error_;
  std::thread thread_;
};

// Reads a dead-letter queue on a thread of its own, so that nothing expires out of it.
class DeadLetterWatch {
 public:
  DeadLetterWatch(std::string url, std::string queue)
      : thread_([this, url = std::move(url), queue = std::move(queue)] { run(url, queue); }) {}
  ~DeadLetterWatch() { stop(); }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<BrokerClient::Message> messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }
  std::string error() const {
    const std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void run(const std::string& url, const std::string& queue) {
    auto client = BrokerClient::connect(url);
    auto consuming = client ? client->consume(queue) : std::unexpected(client.error());
    if (!consuming) {
      const std::lock_guard lock(mutex_);
      error_ = consuming.error();
      return;
    }
    while (!stopping_) {
      auto message = client->next(100ms);
      const std::lock_guard lock(mutex_);
      if (!message) {
        error_ = message.error();
        return;
      }
      if (*message) messages_.push_back(std::move(**message));
    }
  }

  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<BrokerClient::Message> messages_;
  std::string error_;
  std::thread thread_;
};

// The program on its terminal, with its table followed frame by frame.
struct Screen {
  PtySession session;
  TableReader table;
  std::size_t fed = 0;

  void pump(std::chrono::milliseconds duration) {
    session.drain(duration);
    table.feed(std::string_view(session.output()).substr(fed));
    fed = session.output().size();
  }
  // Reads on until `condition` holds; false when `timeout` ran out first.
  bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
      if (Clock::now() >= deadline) return false;
      pump(50ms);
    }
    return true;
  }
  std::size_t rows() const { return table.rows().size(); }
  std::string tail() const {
    const std::string& out = session.output();
    return out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  }
};

class BrokerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = fs::temp_directory_path() /
                fmt::format("orlenta-faults-{}-{}", getpid(),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory);
    auto started = broker.start();
    ASSERT_TRUE(started) << started.error();
    auto client = BrokerClient::connect(broker.url());
    ASSERT_TRUE(client) << client.error();
    observer.emplace(std::move(*client));
  }
  // The node is stopped whatever happened, also after a failed assertion.
  void TearDown() override {
    observer.reset();
    broker.stop();
    fs::remove_all(directory);
  }

  std::string write_config(std::uint64_t display_lines) {
    const fs::path path = directory / "faults.toml";
    std::ofstream(path) << fmt::format(
        "[agent]\n"
        "[rabbitmq]\nurl = \"{}\"\nalerts_exchange = \"{}\"\nprefetch_count = 10\n"
        "[display]\nmax_alerts = 40000\nmin_tier = \"C\"\naudio_alerts = false\n"
        "update_interval_ms = 250\ndisplay_lines = {}\ndisplay_mode = \"compact\"\n",
        broker.url(), EXCHANGE, display_lines);
    return path.string();
  }

  // Whether the program consumes from its queue (asked of the node, not of the shared log).
  bool consuming() {
    auto state = observer->queue_state(QUEUE);
    EXPECT_TRUE(state) << state.error();
    return state && *state && (*state)->consumers == 1;
  }

  // Starts the program and waits until it consumes.
  void start_program(std::optional<Screen>& screen, char prefix, std::uint64_t display_lines) {
    Launch launch;
    launch.argv = {ORLENTA_BINARY, "--config", write_config(display_lines)};
    launch.unset = {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY"};
    launch.environment = {{"NO_COLOR", "1"}, {"TZ", "UTC0"}};
    launch.working_directory = directory.string();
    auto session = PtySession::start(launch);
    ASSERT_TRUE(session) << session.error();
    screen.emplace(Screen{std::move(*session), TableReader(prefix)});
    ASSERT_TRUE(screen->pump_until([&] { return consuming(); }, 60s))
        << log.appended() << screen->tail();
  }

  static void expect_stopped_cleanly(Screen& screen) {
    screen.session.write("q");
    EXPECT_EQ(screen.session.wait_exit(30s), 0) << screen.tail();
    EXPECT_NE(screen.session.output().find("Orlenta stopped"), std::string::npos) << screen.tail();
    const auto mode = screen.session.mode();
    ASSERT_TRUE(mode);
    EXPECT_NE(mode->c_lflag & ICANON, 0u) << "the terminal is back in cooked mode";
    EXPECT_NE(mode->c_lflag & ECHO, 0u);
  }

  fs::path directory;
  OwnBroker broker{ORLENTA_SOURCE_DIR, BROKER_PORT};
  std::optional<BrokerClient> observer;
  ProgramLog log;
};

TEST_F(BrokerFaults, ForcedClosesLoseNothingTheBrokerHeld) {
  constexpr int CLOSES = 20;
  constexpr std::size_t PREFETCH = 10;
  std::optional<Screen> screen;
  ASSERT_NO_FATAL_FAILURE(start_program(screen, 'F', 3));
  DeadLetterWatch dead_letters(broker.url(), DLQ);
  SteadyStream stream(broker.url(), 'F', 100);
  ASSERT_TRUE(screen->pump_until([&] { return screen->rows() >= 50; }, 30s)) << screen->tail();

  struct Absence {
    std::uint64_t first;  // first body published after the close
    std::uint64_t end;    // first body published after the program consumed again
  };
  std::vector<Absence> absences;
  const pid_t program = screen->session.pid();
  for (int close = 1; close <= CLOSES; ++close) {
    const std::vector<std::uint16_t> before = broker.client_ports(program);
    ASSERT_EQ(before.size(), 1u) << "the program has one connection";
    const auto closed = broker.close_connections_of(program);
    ASSERT_TRUE(closed) << closed.error();
    ASSERT_EQ(*closed, 1) << "close " << close;
    const std::uint64_t first = stream.published();
    ASSERT_TRUE(screen->pump_until(
        [&] {
          const auto now = broker.client_ports(program);
          return now.size() == 1 && now != before && consuming();
        },
        60s))
        << "consuming again after close " << close << "\n"
        << log.appended();
    absences.push_back({first, stream.published()});
    // Let the stream flow a little before the next close.
    const std::size_t rows = screen->rows();
    ASSERT_TRUE(screen->pump_until([&] { return screen->rows() >= rows + 30; }, 30s))
        << "rows after close " << close << "\n"
        << screen->tail();
  }
  screen->pump(1s);
  stream.stop();
  ASSERT_EQ(stream.error(), "");
  const std::uint64_t published = stream.published();

  // Every body is settled soon after the stream stops: shown, or dead-lettered.
  const auto accounted = [&] {
    std::set<std::string> seen(screen->table.rows().begin(), screen->table.rows().end());
    for (const auto& message : dead_letters.messages())
      seen.insert(symbol_in(message.body));
    return seen.size() >= published;
  };
  EXPECT_TRUE(screen->pump_until(accounted, 30s));
  screen->pump(1s);
  EXPECT_EQ(screen->session.wait_exit(0ms), std::nullopt) << "still running";
  expect_stopped_cleanly(*screen);
  dead_letters.stop();
  EXPECT_EQ(dead_letters.error(), "");

  const std::vector<std::string>& rows = screen->table.rows();
  EXPECT_TRUE(screen->table.anomalies().empty())
      << fmt::format("{}", fmt::join(screen->table.anomalies(), "\n"));
  EXPECT_EQ(screen->table.last_count(), rows.size());
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_LT(rows[i - 1], rows[i]) << "rows in publish order, none twice, at row " << i;
  }

  std::set<std::string> dead;
  std::map<std::string, std::size_t> reasons;
  for (const auto& message : dead_letters.messages()) {
    const std::string symbol = symbol_in(message.body);
    EXPECT_TRUE(dead.insert(symbol).second) << symbol << " dead-lettered twice";
    ++reasons[message.death_reason];
  }
  EXPECT_EQ(reasons, (std::map<std::string, std::size_t>{{"expired", dead.size()}}))
      << "valid bodies only expire";

  const std::set<std::string> shown(rows.begin(), rows.end());
  std::vector<std::string> lost;
  std::size_t both = 0;
  std::size_t missing_blocks = 0;  // runs of bodies that are not in the table
  for (std::uint64_t n = 0; n < published; ++n) {
    const std::string symbol = symbol_of('F', n);
    const bool in_table = shown.contains(symbol);
    const bool in_dlq = dead.contains(symbol);
    if (!in_table && !in_dlq) lost.push_back(symbol);
    if (in_table && in_dlq) ++both;
    if (!in_table && (n == 0 || shown.contains(symbol_of('F', n - 1)))) ++missing_blocks;
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost, first " << lost.front();
  const auto published_one = [&](const std::string& symbol) {
    return symbol.size() == 6 && symbol[0] == 'F' && number_of(symbol) < published;
  };
  EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), published_one));
  EXPECT_TRUE(std::all_of(dead.begin(), dead.end(), published_one));
  EXPECT_LE(both, CLOSES * PREFETCH) << "shown and dead-lettered: only an ack cut off";
  // The queue is first in, first out and expires from its head: what aged out while the
  // program was away is the oldest part of what the node held, one run of bodies per close.
  EXPECT_LE(missing_blocks, static_cast<std::size_t>(CLOSES));

  // The bodies published while the program was away, nearly all delivered once it was back.
  std::size_t held = 0;
  std::size_t held_shown = 0;
  for (const auto& absence : absences) {
    for (std::uint64_t n = absence.first; n < absence.end; ++n) {
      ++held;
      held_shown += shown.contains(symbol_of('F', n)) ? 1 : 0;
    }
  }
  EXPECT_GT(held_shown, held / 2);
  EXPECT_EQ(log.count(" INFO Successfully reconnected to RabbitMQ"), CLOSES);
  EXPECT_EQ(log.count("Failed to parse evaluated alert"), 0u);

  RecordProperty("published", static_cast<int>(published));
  RecordProperty("shown", static_cast<int>(shown.size()));
  RecordProperty("dead_lettered", static_cast<int>(dead.size()));
  RecordProperty("shown_and_dead_lettered", static_cast<int>(both));
  std::cout << fmt::format(
      "published {}, shown {}, dead-lettered (expired) {}, both {}, runs not shown {}; published "
      "while away {}, of them shown {}; failed acks logged {}\n",
      published, shown.size(), dead.size(), both, missing_blocks, held, held_shown,
      log.count("Failed to ack message"));
}

TEST_F(BrokerFaults, BrokerStopAndStartLeavesTheProgramRunning) {
  std::optional<Screen> screen;
  ASSERT_NO_FATAL_FAILURE(start_program(screen, 'R', 5));
  std::mt19937_64 rng(5);
  const auto publish = [&](std::uint64_t from, std::uint64_t to) {
    auto client = BrokerClient::connect(broker.url());
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->declare_fanout(EXCHANGE));
    for (std::uint64_t n = from; n < to; ++n)
      ASSERT_TRUE(client->publish(EXCHANGE, body_with_symbol(rng, symbol_of('R', n))));
    ASSERT_TRUE(client->close());
  };
  publish(0, 5);
  ASSERT_TRUE(screen->pump_until([&] { return screen->rows() == 5; }, 30s)) << screen->tail();

  observer.reset();
  broker.stop();
  ASSERT_TRUE(screen->pump_until(
      [&] { return log.count("Failed to connect consumer: RabbitMQ error: ") >= 1; }, 60s))
      << log.appended();
  EXPECT_EQ(screen->session.wait_exit(0ms), std::nullopt) << "running with the node down";

  auto restarted = broker.start();
  ASSERT_TRUE(restarted) << restarted.error();
  // The connection comes back; the queue does not, so each attempt fails at the consume.
  const std::string refused = fmt::format(
      "Failed to start consuming: channel closed by broker: 404 NOT_FOUND - no queue "
      "'{}'",
      QUEUE);
  ASSERT_TRUE(screen->pump_until([&] { return log.count(refused) >= 2; }, 60s)) << log.appended();
  EXPECT_EQ(log.count(" INFO Successfully reconnected to RabbitMQ"), 1u);
  publish(5, 8);
  screen->pump(1s);
  EXPECT_EQ(screen->session.wait_exit(0ms), std::nullopt) << "running after the restart";

  EXPECT_EQ(screen->table.rows(),
            (std::vector<std::string>{"R00000", "R00001", "R00002", "R00003", "R00004"}));
  EXPECT_EQ(screen->table.last_count(), 5u) << "the table keeps its rows";
  for (std::uint64_t n = 0; n < 5; ++n) {
    EXPECT_NE(screen->table.last_frame().find(symbol_of('R', n)), std::string::npos)
        << screen->table.last_frame();
  }
  EXPECT_TRUE(screen->table.anomalies().empty());
  expect_stopped_cleanly(*screen);
}

// How a valid body is spoilt; each way is refused by the body reader.
struct Spoiler {
  const char* kind;
  std::function<std::string(const std::string&)> spoil;
};

std::string replace_once(std::string body, const std::string& from, const std::string& to) {
  const auto at = body.find(from);
  if (at != std::string::npos) body.replace(at, from.size(), to);
  return body;
}

const std::vector<Spoiler>& spoilers() {
  static const std::vector<Spoiler> all = {
      {"truncated", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
      {"not JSON", [](const std::string& b) { return "alert: " + b; }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"an array", [](const std::string& b) { return "[" + b + "]"; }},
      {"trailing characters", [](const std::string& b) { return b + "}"; }},
      {"invalid UTF-8",
       [](const std::string& b) {
         return replace_once(b, "\"symbol\":\"", "\"symbol\":\"\xc3\x28");
       }},
      {"wrong type",
       [](const std::string& b) {
         return replace_once(b, "\"price\":", "\"price\":\"1.5\",\"x\":");
       }},
      {"null required number",
       [](const std::string& b) { return replace_once(b, "\"price\":", "\"price\":null,\"x\":"); }},
      {"bad enum",
       [](const std::string& b) {
         return replace_once(b, "\"session\":\"regular\"", "\"session\":\"overnight\"");
       }},
      {"bad tier",
       [](const std::string& b) {
         return replace_once(b, "\"quality_tier\":\"", "\"quality_tier\":\"D\",\"x\":\"");
       }},
      {"missing required field",
       [](const std::string& b) { return replace_once(b, "\"symbol\":", "\"ticker\":"); }},
      {"duplicate field",
       [](const std::string& b) { return replace_once(b, "{", "{\"confidence_score\":0.5,"); }},
      {"bad timestamp",
       [](const std::string& b) {
         return replace_once(b, "\"timestamp\":\"", "\"timestamp\":\"noon\",\"x\":\"");
       }},
      {"unknown details type",
       [](const std::string& b) {
         return replace_once(b, "\"details\":{\"type\":\"",
                             "\"details\":{\"type\":\"moon\",\"x\":\"");
       }},
      {"too deep",
       [](const std::string& b) {
         return "{\"deep\":" + std::string(130, '[') + std::string(130, ']') + "," + b.substr(1);
       }},
      {"negative count",
       [](const std::string& b) {
         return replace_once(b,
                             "\"evaluation_latency_us\":", "\"evaluation_latency_us\":-1,\"x\":");
       }},
  };
  return all;
}

TEST_F(BrokerFaults, MixedStreamCountsEveryValidBodyAndDeadLettersEveryInvalidOne) {
  constexpr std::size_t BODIES = 10000;
  constexpr std::size_t SPOILT = BODIES / 10;
  std::mt19937_64 rng(2024);
  std::vector<std::size_t> order(BODIES);
  for (std::size_t i = 0; i < BODIES; ++i)
    order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  const std::set<std::size_t> spoilt(order.begin(), order.begin() + SPOILT);

  std::vector<std::string> bodies;
  std::vector<std::string> valid_symbols;
  std::multiset<std::string> invalid_bodies;
  std::size_t next_spoiler = 0;
  for (std::size_t i = 0; i < BODIES; ++i) {
    std::string body = body_with_symbol(rng, symbol_of('M', i));
    if (spoilt.contains(i)) {
      const Spoiler& spoiler = spoilers()[next_spoiler++ % spoilers().size()];
      body = spoiler.spoil(body);
      // The run's own input: a spoilt body must really be unreadable.
      ASSERT_FALSE(quorbinet::types::EvaluatedAlert::from_json_bytes(body)) << spoiler.kind;
      invalid_bodies.insert(body);
    } else {
      ASSERT_TRUE(quorbinet::types::EvaluatedAlert::from_json_bytes(body)) << body;
      valid_symbols.push_back(symbol_of('M', i));
    }
    bodies.push_back(std::move(body));
  }

  std::optional<Screen> screen;
  ASSERT_NO_FATAL_FAILURE(start_program(screen, 'M', 3));
  std::atomic<bool> publishing_done{false};
  std::string publish_error;
  std::jthread publisher([&] {
    auto client = BrokerClient::connect(broker.url());
    if (!client || !client->declare_fanout(EXCHANGE)) {
      publish_error = client ? "exchange.declare failed" : client.error();
    } else {
      auto next = Clock::now();
      for (const auto& body : bodies) {
        if (auto sent = client->publish(EXCHANGE, body); !sent) {
          publish_error = sent.error();
          break;
        }
        next += 1ms;  // 1,000 a second, well within what the program keeps up with
        std::this_thread::sleep_until(next);
      }
      if (auto closed = client->close(); !closed && publish_error.empty()) {
        publish_error = closed.error();
      }
    }
    publishing_done = true;
  });
  const bool all_shown = screen->pump_until(
      [&] { return publishing_done && screen->rows() >= valid_symbols.size(); }, 120s);
  screen->pump_until([&] { return publishing_done.load(); }, 60s);
  publisher.join();
  ASSERT_EQ(publish_error, "");
  EXPECT_TRUE(all_shown) << screen->rows() << " rows\n" << screen->tail();
  screen->pump(1s);
  EXPECT_EQ(screen->table.last_count(), valid_symbols.size());
  EXPECT_EQ(screen->table.rows(), valid_symbols) << "every valid body, in publish order";
  EXPECT_TRUE(screen->table.anomalies().empty());
  const std::string footer = fmt::format(" {} alerts (compact)", valid_symbols.size());
  EXPECT_NE(screen->session.output().rfind(footer), std::string::npos);

  // The dead-letter queue keeps its messages for 60 s; the count is read well within that.
  std::uint32_t dead = 0;
  screen->pump_until(
      [&] {
        auto state = observer->queue_state(DLQ);
        dead = state && *state ? (*state)->messages : 0;
        return dead >= SPOILT;
      },
      20s);
  EXPECT_EQ(dead, SPOILT);

  auto reader = BrokerClient::connect(broker.url());
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(reader->consume(DLQ));
  std::multiset<std::string> dead_bodies;
  std::map<std::string, std::size_t> reasons;
  for (;;) {
    auto message = reader->next(1s);
    ASSERT_TRUE(message) << message.error();
    if (!*message) break;
    dead_bodies.insert((*message)->body);
    ++reasons[(*message)->death_reason];
  }
  EXPECT_EQ(dead_bodies.size(), SPOILT);
  EXPECT_TRUE(dead_bodies == invalid_bodies) << "the dead-letter queue holds the spoilt bodies";
  EXPECT_EQ(reasons, (std::map<std::string, std::size_t>{{"rejected", SPOILT}}));

  EXPECT_EQ(log.count(" ERROR Failed to parse evaluated alert: "), SPOILT);
  EXPECT_EQ(log.count("Consumer error"), 0u);
  EXPECT_EQ(log.count("Consumer stream ended"), 0u);
  EXPECT_EQ(screen->session.wait_exit(0ms), std::nullopt) << "still running";
  expect_stopped_cleanly(*screen);
}

}  // namespace
}  // namespace orlenta::testing
