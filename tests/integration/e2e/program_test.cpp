// The real program in a pseudo-terminal, against the real broker and a WebSocket test server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "child_process.hpp"
#include "orlenta_ws_test_server/server.hpp"
#include "platform_amqp/amqp.hpp"
#include "program_files.hpp"
#include "program_log.hpp"
#include "sample_alerts.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;

// Runs `request` on a channel of its own to the tests' broker: "" when all went well, else
// what failed.
std::string on_broker(
    const std::function<asio::awaitable<std::string>(platform::amqp::Channel&)>& request) {
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        auto connection = co_await platform::amqp::Connection::open(test_broker_url());
        if (!connection) co_return connection.error().message();
        auto channel = co_await connection->create_channel();
        if (!channel) co_return channel.error().message();
        co_return co_await request(*channel);
      },
      asio::use_future);
  io.run();
  return done.get();
}

// Publishes bodies to a fanout exchange, declaring it as the program does.
void publish(const std::string& exchange, const std::vector<std::string>& bodies) {
  ASSERT_EQ(on_broker([&](platform::amqp::Channel& channel) -> asio::awaitable<std::string> {
              platform::amqp::ExchangeDeclareOptions durable;
              durable.durable = true;
              if (auto declared = co_await channel.exchange_declare(exchange, "fanout", durable);
                  !declared) {
                co_return declared.error().message();
              }
              for (const auto& body : bodies) {
                if (auto sent = co_await channel.basic_publish(exchange, "", body); !sent) {
                  co_return sent.error().message();
                }
              }
              co_return std::string();
            }),
            "");
}

// Deletes the program's queue on `exchange` and its dead-letter queue.
void delete_program_queues(const std::string& exchange) {
  EXPECT_EQ(on_broker([&](platform::amqp::Channel& channel) -> asio::awaitable<std::string> {
              const std::string queue = exchange + ".orlenta-terminal";
              for (const std::string& name : {queue, queue + ".dlq"}) {
                if (auto deleted = co_await channel.queue_delete(name); !deleted) {
                  co_return deleted.error().message();
                }
              }
              co_return std::string();
            }),
            "");
}

// The address space of a running process, in bytes.
std::uint64_t address_space_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { directory = make_test_directory("orlenta-e2e"); }
  void TearDown() override { fs::remove_all(directory); }

  std::string write_config(const std::string& name, const std::string& text) {
    return write_file(directory, name, text);
  }

  std::string broker_config(const std::string& exchange = "quorbinet.alerts.evaluated") {
    return write_config("broker.toml", "[agent]\n[rabbitmq]\nurl = \"" + test_broker_url() +
                                           "\"\nalerts_exchange = \"" + exchange +
                                           "\"\n[display]\ndisplay_lines = 5\n"
                                           "update_interval_ms = 100\n");
  }

  std::string websocket_config(const std::string& url) {
    return write_config("ws.toml", "[agent]\n[connection]\nwebsocket_url = \"" + url +
                                       "\"\n[display]\ndisplay_lines = 4\n"
                                       "update_interval_ms = 100\n");
  }

  Launch launch(std::vector<std::string> words) {
    return program_launch(ORLENTA_BINARY, directory, std::move(words));
  }

  // The program on a terminal, once its table is drawn (raw mode is on by then).
  PtySession start_on_terminal(std::vector<std::string> words) {
    auto session = PtySession::start(launch(std::move(words)));
    EXPECT_TRUE(session) << session.error();
    EXPECT_TRUE(session->wait_for(" alerts (", 20s)) << session->output();
    return std::move(*session);
  }

  static void expect_stopped_cleanly(PtySession& session) {
    EXPECT_EQ(session.wait_exit(20s), 0) << session.output();
    EXPECT_NE(session.output().find("Orlenta stopped"), std::string::npos) << session.output();
    const auto mode = session.mode();
    ASSERT_TRUE(mode);
    EXPECT_NE(mode->c_lflag & ICANON, 0u) << "the terminal is back in cooked mode";
    EXPECT_NE(mode->c_lflag & ECHO, 0u);
  }

  fs::path directory;
};

TEST_F(ProgramTest, UsageErrorsGiveStatusTwoBeforeAnythingElse) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--lines", "-3"}, {"--lines", "x"}, {"-n", "1", "-n", "2"}}) {
    auto finished = run_without_terminal(launch(words), 10s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status, 2) << words[0];
    EXPECT_EQ(finished->out, "");
    EXPECT_EQ(finished->err.find("Starting Orlenta"), std::string::npos);
  }
  auto version = run_without_terminal(launch({"-V"}), 10s);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 0);
  EXPECT_NE(version->out.find("0.1.0"), std::string::npos);
}

TEST_F(ProgramTest, MissingConfigGivesStatusOneWithTheCauses) {
  auto finished = run_without_terminal(launch({"--config", "missing.toml"}), 10s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, 1);
  EXPECT_EQ(finished->out, "");
  EXPECT_EQ(finished->err,
            "Error: Failed to load config from missing.toml\n\nCaused by:\n"
            "    0: Failed to read config: missing.toml\n"
            "    1: No such file or directory (os error 2)\n");
}

TEST_F(ProgramTest, UnreachableBrokerGivesStatusOneAfterTheBanner) {
  const std::string config = broker_config();
  auto finished = run_without_terminal(
      launch({"--config", config, "--rabbitmq-url", "amqp://guest:guest@127.0.0.1:1/%2f"}), 30s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, 1) << finished->err;
  EXPECT_EQ(finished->err.rfind("Starting Orlenta\nConfig: " + config +
                                    "\nConnection: RabbitMQ (amqp://guest:***@127.0.0.1:1/%2f)\n\n",
                                0),
            0u)
      << finished->err;
  EXPECT_NE(finished->err.find("Error: Failed to create alert consumer\n\nCaused by:\n"
                               "    0: Failed to create RabbitMQ pool\n"
                               "    1: RabbitMQ error: "),
            std::string::npos)
      << finished->err;
  EXPECT_EQ(finished->err.find("guest:guest"), std::string::npos) << "the password stays hidden";
}

TEST_F(ProgramTest, NoTerminalAtAllGivesStatusOneAfterTheBanner) {
  auto finished = run_without_terminal(
      launch({"--config", websocket_config("ws://127.0.0.1:1/api/ws/alerts")}), 20s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, 1);
  EXPECT_NE(finished->err.find("Starting Orlenta"), std::string::npos);
  EXPECT_NE(finished->err.find("Quality Tiers:"), std::string::npos) << "the legend came first";
  EXPECT_NE(finished->err.find("Error: Failed to enable raw mode\n\nCaused by:\n    "),
            std::string::npos)
      << finished->err;
}

TEST_F(ProgramTest, EachQuitKeyStopsWithTheStopLine) {
  const std::string config = websocket_config("ws://127.0.0.1:1/api/ws/alerts");
  for (const std::string key : {"q", "Q", "\x1b", "\x03"}) {
    auto session = start_on_terminal({"--config", config});
    session.write("x\x1b[A");  // other keys and whole sequences are ignored
    session.drain(200ms);
    EXPECT_EQ(session.wait_exit(0ms), std::nullopt) << "still running before the quit key";
    session.write(key);
    expect_stopped_cleanly(session);
  }
}

TEST_F(ProgramTest, BrokerAlertsAppearAndTierARingsTheBell) {
  auto session = start_on_terminal({"--config", broker_config()});
  std::mt19937_64 rng(7);
  SampleOptions options;
  options.tier = 'A';
  options.symbol = "E2EA";
  // The queue is bound shortly after start-up; publish until the row shows.
  bool shown = false;
  for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
    publish("quorbinet.alerts.evaluated",
            {sample_body(rng, std::chrono::system_clock::now(), options)});
    shown = session.wait_for("E2EA", 500ms);
  }
  ASSERT_TRUE(shown) << session.output();
  EXPECT_NE(session.output().find('\x07'), std::string::npos) << "tier A rings the bell";
  session.write("q");
  expect_stopped_cleanly(session);
}

TEST_F(ProgramTest, InterruptSignalStopsThroughTheConsumer) {
  auto session = start_on_terminal({"--config", broker_config()});
  session.drain(1s);
  session.send_signal(SIGINT);
  expect_stopped_cleanly(session);
}

TEST_F(ProgramTest, QueueSetupFailureStopsAndReportsTheError) {
  const ProgramLog log;
  auto session = PtySession::start(launch({"--config", broker_config("not.a.known.exchange")}));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->wait_exit(30s), 1) << session->output();
  const std::string& output = session->output();
  const auto stop = output.find("Orlenta stopped");
  const auto error = output.find("Error: Failed to setup fanout consumer queue");
  ASSERT_NE(stop, std::string::npos) << output;
  ASSERT_NE(error, std::string::npos) << output;
  EXPECT_LT(stop, error) << "the stop line comes first";
  EXPECT_NE(log.appended().find(" ERROR Failed to setup fanout consumer queue: RabbitMQ error: "
                                "Unknown exchange 'not.a.known.exchange'"),
            std::string::npos)
      << log.appended();
}

TEST_F(ProgramTest, ConsumerTaskEndedByExhaustedMemoryIsReported) {
  // An exchange of its own, so that the huge alert reaches no other test's queue.
  const std::string exchange = "quorbinet.alerts.enriched";
  delete_program_queues(exchange);
  const ProgramLog log;
  auto session = start_on_terminal({"--config", broker_config(exchange)});
  bool consuming = false;
  for (int i = 0; i < 200 && !consuming; ++i) {
    consuming = log.appended().find("Connected to RabbitMQ, consuming from") != std::string::npos;
    if (!consuming) session.drain(100ms);
  }
  ASSERT_TRUE(consuming) << log.appended();

  // Millions of one-letter reasoning lines: a few bytes each to receive, far more each once
  // read into strings, so that a limit with room for the receiving fails the reading.
  std::mt19937_64 rng(11);
  std::string body = sample_body(rng, std::chrono::system_clock::now(), SampleOptions{});
  const std::string key = "\"reasoning\":[";
  const auto at = body.find(key);
  ASSERT_NE(at, std::string::npos) << body;
  std::string lines;
  for (int i = 0; i < 6'000'000; ++i)
    lines += "\"x\",";
  if (body[at + key.size()] == ']') lines.pop_back();
  body.insert(at + key.size(), lines);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = address_space_of(session.pid()) + 2 * body.size() + (64 << 20);
  ASSERT_EQ(prlimit(session.pid(), RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
  publish(exchange, {body});

  EXPECT_EQ(session.wait_exit(60s), 1) << session.output();
  const std::string& output = session.output();
  const auto stop = output.find("Orlenta stopped");
  const auto error = output.find("Error: Consumer task failed");
  ASSERT_NE(stop, std::string::npos) << output;
  ASSERT_NE(error, std::string::npos) << output;
  EXPECT_LT(stop, error) << "the stop line comes first";
  EXPECT_NE(output.find("Cannot allocate memory (os error 12)", error), std::string::npos)
      << output;
  EXPECT_NE(
      log.appended().find(" ERROR Consumer task failed: Cannot allocate memory (os error 12)"),
      std::string::npos)
      << log.appended();
  const auto mode = session.mode();
  ASSERT_TRUE(mode);
  EXPECT_NE(mode->c_lflag & ICANON, 0u) << "the terminal is back in cooked mode";
  delete_program_queues(exchange);
}

// A row that cannot be drawn (the table's writer throws std::bad_alloc once a frame would
// show it) ends the loop by an exception: the program stops as after a quit key, gives the
// terminal back and reports the error with status 1, whether or not an interrupt follows.
TEST_F(ProgramTest, LoopEndedByAnExceptionStopsWithTheError) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "an interrupt follows" : "no interrupt");
    test_support::WsTestServer server;
    Launch run = program_launch(ORLENTA_FAILING_TABLE, directory,
                                {"--config", websocket_config(server.url("/api/ws/alerts"))});
    run.environment.emplace_back("ORLENTA_TEST_FAIL_ON", "FAILS");
    auto session = PtySession::start(run);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(session->wait_for(" alerts (", 20s)) << session->output();
    server.wait_connection();
    server.send_text(ws_alert_text("FAILS"));
    if (interrupted) {
      session->drain(300ms);
      session->send_signal(SIGINT);
    }

    EXPECT_EQ(session->wait_exit(20s), 1) << session->output();
    const std::string& output = session->output();
    const auto stop = output.find("Orlenta stopped");
    const auto error = output.find("Error: Cannot allocate memory (os error 12)");
    ASSERT_NE(stop, std::string::npos) << output;
    ASSERT_NE(error, std::string::npos) << output;
    EXPECT_LT(stop, error) << output;
    const auto mode = session->mode();
    ASSERT_TRUE(mode);
    EXPECT_NE(mode->c_lflag & ICANON, 0u) << "the terminal is back in cooked mode";
    EXPECT_NE(mode->c_lflag & ECHO, 0u);
  }
}

TEST_F(ProgramTest, WebSocketRowsAndBreakingNewsReachTheTable) {
  test_support::WsTestServer server;
  auto session = start_on_terminal({"--config", websocket_config(server.url("/api/ws/alerts")),
                                    "--api-key", "k3y", "--standard"});
  EXPECT_NE(session.output().find("(with auth)"), std::string::npos);
  EXPECT_EQ(session.output().find("k3y"), std::string::npos) << "the key is never shown";
  const auto accepted = server.wait_connection();
  EXPECT_EQ(accepted.target, "/api/ws/alerts?api_key=k3y");

  server.send_text(ws_alert_text("WSRW"));
  ASSERT_TRUE(session.wait_for("WSRW", 10s)) << session.output();
  const std::size_t before_news = session.output().size();
  server.send_text(
      R"({"data":{"symbol":"WSRW","timestamp":"2025-01-02T14:31:00Z",)"
      R"("has_breaking_news":true,"articles":[{"provider":"wire","article_id":"1",)"
      R"("headline":"WSRW lands a record order","article_time":"2025-01-02T14:30:30Z",)"
      R"("matched_keywords":["ORDER"]}],"lookback_minutes":60,"keywords":["ORDER"],)"
      R"("news_sentiment":0.9},"type":"NewsContext"})");
  EXPECT_TRUE(session.wait_for("WSRW lands a record order", 10s, before_news)) << session.output();
  server.send_text(R"({"type":"Ping"})");
  EXPECT_EQ(server.next_received().payload, R"({"type":"Pong"})");
  session.write("q");
  expect_stopped_cleanly(session);
}

// Whatever the URL or the key holds, neither the password nor the key shows in the banner,
// the log or the error report; each case names the log line the program writes instead.
TEST_F(ProgramTest, CredentialsShowInNoBannerLogOrErrorReport) {
  struct Case {
    std::vector<std::string> words;
    std::string log_line;
    std::vector<std::string> secrets;  // the whole secret and the parts a wrong mask leaves
    bool refused = false;              // the broker URL is refused before any connect
  };
  const std::string broker = "amqp://guest:***@127.0.0.1:1/%2f";
  const std::string no_vhost = "amqp://guest:***@127.0.0.1:5672";
  const Case broker_cases[] = {
      {{"--rabbitmq-url", "amqp://guest:Pl41nPw@127.0.0.1:1/%2f"}, broker, {"Pl41nPw"}},
      {{"--rabbitmq-url", "amqp://guest:Pw/Slash1@127.0.0.1:1/%2f"}, broker, {"Slash1"}, true},
      {{"--rabbitmq-url", "amqp://guest:Pw?Quest1@127.0.0.1:1/%2f"}, broker, {"Quest1"}, true},
      {{"--rabbitmq-url", "amqp://guest:Pw#Hash1@127.0.0.1:1/%2f"}, broker, {"Hash1"}, true},
      {{"--rabbitmq-url", "amqp://guest:5672#Hash2@127.0.0.1:1/%2f"}, broker, {"Hash2"}, true},
      {{"--rabbitmq-url", "amqp://guest:At@Sign1@127.0.0.1:1/%2f"}, broker, {"At@", "Sign1"}},
      {{"--rabbitmq-url", "amqp://guest:Secr@et/Word9@127.0.0.1:5672"},
       no_vhost,
       {"Secr", "et/Word9", "Word9"},
       true},
      {{"--rabbitmq-url", "amqp://guest:ab@cd?efgh@127.0.0.1:5672"},
       no_vhost,
       {"ab@cd", "cd?efgh", "efgh"},
       true},
      {{"--rabbitmq-url", "amqp://guest:Ab@Cd#Ef12@127.0.0.1:5672"},
       no_vhost,
       {"Ab@Cd", "Cd#Ef12", "Ef12"},
       true},
  };
  for (const auto& c : broker_cases) {
    const ProgramLog log;
    std::vector<std::string> words = {"--config", broker_config()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto finished = run_without_terminal(launch(words), 30s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status, 1) << finished->err;
    EXPECT_NE(finished->err.find("Connection: RabbitMQ (" + c.log_line + ")"), std::string::npos)
        << finished->err;
    EXPECT_NE(finished->err.find("Error: Failed to create alert consumer"), std::string::npos)
        << finished->err;
    const std::string appended = log.appended();
    EXPECT_NE(appended.find(" INFO Connecting to RabbitMQ: " + c.log_line), std::string::npos)
        << appended;
    for (const auto& secret : c.secrets) {
      EXPECT_EQ(finished->err.find(secret), std::string::npos) << secret << "\n" << finished->err;
      EXPECT_EQ(appended.find(secret), std::string::npos) << secret << "\n" << appended;
    }
    if (c.refused) {
      EXPECT_NE(finished->err.find("invalid AMQP URI: '@' after the host"), std::string::npos)
          << finished->err;
      EXPECT_EQ(finished->err.find("cannot connect"), std::string::npos) << finished->err;
      EXPECT_EQ(appended.find("cannot connect"), std::string::npos) << appended;
    }
  }

  const std::string server = "ws://127.0.0.1:1/api";
  const Case websocket_cases[] = {
      {{"--websocket-url", server + "?q=1#frag", "--api-key", "K3yFrag"},
       server + "?q=1#frag&api_key=***",
       {"K3yFrag"}},
      {{"--websocket-url", server, "--api-key", "ab&K3yTail"},
       server + "?api_key=***",
       {"K3yTail"}},
      {{"--websocket-url", server, "--api-key", "ab#K3yHash"},
       server + "?api_key=***",
       {"K3yHash"}},
      {{"--websocket-url", server + "#api_key=Inl1neFrag", "--api-key", "K3yPlain"},
       server + "#api_key=***?api_key=***",
       {"Inl1neFrag", "K3yPlain"}},
      {{"--websocket-url", server + "?q=1#frag&api_key=Inl1neKey"},
       server + "?q=1#frag&api_key=***",
       {"Inl1neKey"}},
  };
  for (const auto& c : websocket_cases) {
    const ProgramLog log;
    std::vector<std::string> words = {"--config", websocket_config(server)};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto session = start_on_terminal(words);
    const std::string line = " INFO Connecting to WebSocket: " + c.log_line + "\n";
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
      const std::string appended = log.appended();
      const auto at = appended.find(line);
      failed = at != std::string::npos &&
               appended.find("ERROR WebSocket error: ", at) != std::string::npos;
      if (!failed) session.drain(100ms);
    }
    EXPECT_TRUE(failed) << c.log_line << "\n" << log.appended();
    session.write("q");
    expect_stopped_cleanly(session);
    const std::string appended = log.appended();
    for (const auto& secret : c.secrets) {
      EXPECT_EQ(session.output().find(secret), std::string::npos) << secret << "\n"
                                                                  << session.output();
      EXPECT_EQ(appended.find(secret), std::string::npos) << secret << "\n" << appended;
    }
  }
}

}  // namespace
}  // namespace orlenta::testing
