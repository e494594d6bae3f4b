// Fault runs of the real program in a pseudo-terminal against the loopback WebSocket server.
//
// DropsAndCloseFramesWhileAlertsStream: twenty connection ends in a row, TCP drops without a
// close frame mixed with close frames with and without a code, each right behind a stream of
// alerts (every third a burst of 2,000, so that the end comes while the socket still holds
// frames the program has not read). The program reconnects every time (one upgrade request
// per round), every alert written on a live connection reaches the table (the footer count
// adds up over all rounds), each end is logged as what it was, and "q" still stops it
// cleanly.
//
// QuitDuringPacedFlood: 50,000 alerts spread over 20 s; "q" pressed once a fifth is out. The
// program closes the connection while the server still has most frames unsent and has ended
// before the flood's schedule runs out, so the quit was not queued behind the flood.
//
// QuitDuringBurstFlood: 50,000 alerts as fast as the connection takes them, which is faster
// than the table can draw them; "q" pressed once all are out and thousands still wait in the
// program. It ends without working through them (the last footer count stays below the
// flood).
//
// QuitDuringReconnectWait: "q" after a drop, while the program waits to reconnect: it ends
// without waiting the pause out (no reconnect is ever logged).
//
// QuitWhileTheServerReadsNothing: a server that floods "Ping" messages and never reads what
// the program writes back, until the program's pong waits on the full socket for good. "q"
// still stops the program.
//
// ServerThatFloodsPingsAndReadsNothing: a server that floods ping frames and never reads,
// until the pong that the program writes inside its read is held up. The program's write
// timeout fails the connection: the error is logged, a new connection follows the reconnect
// wait, alerts reach the table again, and "q" stops it. It prints the time from the start of
// the flood to the new connection (also as the test property flood_to_reconnect_s).
//
// The floods and the waits print the time from "q" to the exit (also as the test property
// q_to_exit_ms).
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "orlenta_ws_test_server/server.hpp"
#include "program_log.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::Flood;
using test_support::FloodProgress;
using test_support::Received;
using test_support::WsTestServer;

constexpr std::size_t FLOOD_FRAMES = 50'000;
// Generous: only a hang runs into these.
constexpr auto START_GUARD = 20s;
constexpr auto EXIT_GUARD = 60s;

std::string alert_frame(const std::string& symbol) {
  return R"({"type":"Alert","data":{"timestamp":"2025-01-02T14:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"squeeze","alert_type_code":"S","alert_type_display":"Squeeze",)"
         R"("price":12.5,"move_amount":0.1,"move_percent":1.25,"volume":1500000,)"
         R"("volume_display":"1.5M","volume_ratio":2.0,"tier":"B","tier_display":"B",)"
         R"("details":"apex 3b, 0.5% spread","recommendation":"TAKE",)"
         R"("confidence_score":0.7,"reasoning":["tight range"]}})";
}

// The row count of the last footer drawn, if any.
std::optional<std::size_t> last_footer_count(const std::string& output) {
  const auto at = output.rfind(" alerts (");
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at;
  while (begin > 0 && output[begin - 1] >= '0' && output[begin - 1] <= '9')
    --begin;
  if (begin == at) return std::nullopt;
  return std::stoul(output.substr(begin, at - begin));
}

// What this run appended to the program's log, when it all comes from the one program
// connecting to `url`. A program started outside CTest (and its lock) shares the file and
// cannot be told apart.
std::optional<std::string> appended_by(const ProgramLog& log, std::string_view url) {
  std::string lines = log.appended();
  const bool one_start = count_of(lines, "Using WebSocket consumer") == 1 &&
                         count_of(lines, "Consumer created for queue") == 0;
  const std::string ours = "Connecting to WebSocket: " + std::string(url) + "\n";
  if (!one_start || count_of(lines, "Connecting to WebSocket: ") != count_of(lines, ours)) {
    std::cout << "another program wrote to the log meanwhile: its lines are not checked\n";
    ::testing::Test::RecordProperty("log_checks", "skipped, the log was shared");
    return std::nullopt;
  }
  return lines;
}

class WebSocketFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("orlenta-faults-ws-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The program on a terminal against `server`, once its table is drawn. max_alerts at its
  // limit, so that the footer counts every alert that arrived.
  PtySession start_program(const WsTestServer& server) {
    const fs::path config = directory_ / "ws.toml";
    std::ofstream(config) << "[agent]\n[connection]\nwebsocket_url = \""
                          << server.url("/api/ws/alerts")
                          << "\"\n[display]\ndisplay_lines = 4\nupdate_interval_ms = 100\n"
                             "max_alerts = 100000\naudio_alerts = false\n";
    Launch launch;
    launch.argv = {ORLENTA_BINARY, "--config", config.string()};
    launch.unset = {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY"};
    launch.environment = {{"NO_COLOR", "1"}, {"TZ", "UTC0"}};
    launch.working_directory = directory_.string();
    auto session = PtySession::start(launch);
    if (!session) throw std::runtime_error(session.error());
    EXPECT_TRUE(session->wait_for(" alerts (", START_GUARD)) << session->output();
    return std::move(*session);
  }

  // Reads the terminal until the footer shows `count` rows. Looks at each new byte once: the
  // output of a flood runs to megabytes.
  static bool wait_for_count(PtySession& session, std::size_t count,
                             std::chrono::milliseconds guard = 10s) {
    const std::string footer = " - " + std::to_string(count) + " alerts (";
    const auto deadline = Clock::now() + guard;
    std::size_t from = session.output().size();
    while (!session.wait_for(footer, 50ms, from)) {
      if (Clock::now() > deadline) return false;
      from = std::max(from,
                      session.output().size() - std::min(session.output().size(), footer.size()));
    }
    return true;
  }

  // Waits for the server's next connection while reading the terminal, so that the program
  // never blocks on a full terminal meanwhile.
  static void wait_for_connection(PtySession& session, WsTestServer& server,
                                  std::chrono::seconds guard = 15s) {
    const auto deadline = Clock::now() + guard;
    while (!server.try_connection()) {
      if (Clock::now() > deadline) {
        throw std::runtime_error("no connection within " + std::to_string(guard.count()) + " s");
      }
      session.drain(20ms);
    }
  }

  static void expect_stopped_cleanly(PtySession& session, std::optional<int> status) {
    const std::string& output = session.output();
    EXPECT_EQ(status, 0) << output.substr(output.size() -
                                          std::min<std::size_t>(output.size(), 2000));
    EXPECT_NE(session.output().find("Orlenta stopped"), std::string::npos);
    const auto mode = session.mode();
    ASSERT_TRUE(mode);
    EXPECT_NE(mode->c_lflag & ICANON, 0u) << "the terminal is back in cooked mode";
    EXPECT_NE(mode->c_lflag & ECHO, 0u);
  }

  // The client's frames until its own close frame (no code, as a stop sends it).
  static void expect_client_close(WsTestServer& server) {
    for (int taken = 0; taken < 100; ++taken) {
      const Received received = server.next_received();
      if (received.kind == Received::Kind::Close && !received.code) return;
    }
    ADD_FAILURE() << "no close frame without code from the client";
  }

  // Presses "q" and checks the clean stop and the client's close frame; then what the program
  // logged, as appended_by() gives it.
  static std::optional<std::string> quit_and_read_log(PtySession& session, WsTestServer& server,
                                                      const ProgramLog& log) {
    session.write("q");
    expect_stopped_cleanly(session, session.wait_exit(EXIT_GUARD));
    expect_client_close(server);
    return appended_by(log, server.url("/api/ws/alerts"));
  }

  fs::path directory_;
};

TEST_F(WebSocketFaultTest, DropsAndCloseFramesWhileAlertsStream) {
  enum class End { Drop, CloseWithCode, CloseWithoutCode, CloseCodeOnly, ClosePrivateCode };
  struct Round {
    End end;
    const char* logged;  // what the program logs about the close frame, if one came
  };
  const std::vector<Round> cycle = {
      {End::Drop, nullptr},
      {End::CloseWithCode, R"(Some(CloseFrame { code: Away, reason: "going away" }))"},
      {End::Drop, nullptr},
      {End::CloseWithoutCode, "None"},
      {End::CloseCodeOnly, R"(Some(CloseFrame { code: Normal, reason: "" }))"},
      {End::ClosePrivateCode, R"(Some(CloseFrame { code: Library(4000), reason: "maintenance" }))"},
  };
  constexpr int ROUNDS = 20;
  // Most rounds stream a few alerts; every third one bursts, so that the end comes while
  // the socket still holds thousands of frames the program has not read.
  constexpr std::size_t PER_ROUND = 25;
  constexpr std::size_t PER_BURST = 2000;

  const ProgramLog log;
  WsTestServer server;
  PtySession session = start_program(server);
  wait_for_connection(session, server);

  std::size_t sent = 0;
  int drops = 0;
  std::map<std::string, std::size_t> close_lines;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Round& plan = cycle[static_cast<std::size_t>(round) % cycle.size()];
    const bool burst = round % 3 == 2;
    const std::size_t alerts = burst ? PER_BURST : PER_ROUND;
    // The end follows the last alert at once, while the program is still drawing them.
    server.send_flood(Flood{alerts,
                            [round](std::size_t i) {
                              return alert_frame("R" + std::to_string(round) + "N" +
                                                 std::to_string(i));
                            },
                            burst ? 0ms : 100ms});
    sent += alerts;
    if (plan.logged) ++close_lines[plan.logged];
    switch (plan.end) {
      case End::Drop:
        server.drop();
        ++drops;
        break;
      case End::CloseWithCode:
        server.send_close(1001, "going away");
        break;
      case End::CloseWithoutCode:
        server.send_close_without_code();
        break;
      case End::CloseCodeOnly:
        server.send_close(1000, "");
        break;
      case End::ClosePrivateCode:
        server.send_close(4000, "maintenance");
        break;
    }
    // A new upgrade request after the reconnect wait, and the table kept every row.
    wait_for_connection(session, server);
    ASSERT_TRUE(wait_for_count(session, sent)) << "expected " << sent << " rows, last footer "
                                               << last_footer_count(session.output()).value_or(0);
  }

  // The last connection delivers as the first did.
  server.send_flood(
      Flood{PER_ROUND, [](std::size_t i) { return alert_frame("LAST" + std::to_string(i)); }, 0ms});
  sent += PER_ROUND;
  ASSERT_TRUE(wait_for_count(session, sent));
  EXPECT_EQ(session.wait_exit(0ms), std::nullopt) << "still running";

  const auto appended = quit_and_read_log(session, server, log);
  if (!appended) return;
  const std::string& lines = *appended;
  EXPECT_EQ(count_of(lines, "Connecting to WebSocket: "), ROUNDS + 1u);
  EXPECT_EQ(count_of(lines, "WebSocket connected (status: 101 Switching Protocols"), ROUNDS + 1u);
  EXPECT_EQ(count_of(lines, "Reconnecting to WebSocket..."), ROUNDS + 0u);
  EXPECT_EQ(count_of(lines, " ERROR WebSocket error: "), ROUNDS + 0u);
  EXPECT_EQ(count_of(lines, " ERROR WebSocket error: Connection closed by server\n"),
            ROUNDS - static_cast<std::size_t>(drops));
  EXPECT_EQ(count_of(lines, " ERROR WebSocket error: WebSocket receive error: "),
            static_cast<std::size_t>(drops));
  for (const auto& [logged, times] : close_lines) {
    EXPECT_EQ(count_of(lines, "Alert WS: received Close frame from server: " + logged + "\n"),
              times)
        << logged;
  }
  EXPECT_EQ(count_of(lines, "Failed to parse WebSocket message"), 0u);
  EXPECT_EQ(count_of(lines, "Shutdown signal received, closing WebSocket"), 1u);
}

TEST_F(WebSocketFaultTest, QuitDuringReconnectWait) {
  const ProgramLog log;
  WsTestServer server;
  PtySession session = start_program(server);
  wait_for_connection(session, server);
  server.send_text(alert_frame("WAIT"));
  ASSERT_TRUE(wait_for_count(session, 1));
  server.drop();

  // The log tells when the connection's end has been taken and the pause has begun.
  const auto guard = Clock::now() + 10s;
  while (log.appended().find(" ERROR WebSocket error: ") == std::string::npos) {
    ASSERT_LT(Clock::now(), guard) << "the drop was never noticed";
    session.drain(10ms);
  }
  const auto pressed = Clock::now();
  session.write("q");
  const auto status = session.wait_exit(EXIT_GUARD);
  const double q_to_exit_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
  expect_stopped_cleanly(session, status);
  RecordProperty("q_to_exit_ms", std::to_string(q_to_exit_ms));
  std::cout << "q to exit during the reconnect wait: " << q_to_exit_ms << " ms\n";

  EXPECT_FALSE(server.try_connection()) << "no new connection was made";
  const auto lines = appended_by(log, server.url("/api/ws/alerts"));
  if (!lines) return;
  EXPECT_EQ(count_of(*lines, "Reconnecting to WebSocket..."), 0u) << *lines;
  EXPECT_EQ(count_of(*lines, "Connecting to WebSocket: "), 1u) << *lines;
}

TEST_F(WebSocketFaultTest, QuitWhileTheServerReadsNothing) {
  const ProgramLog log;
  WsTestServer server;
  server.set_upgrade(test_support::Upgrade::accept_without_reading());
  PtySession session = start_program(server);
  wait_for_connection(session, server);
  // Far more pong text than the socket buffers of both ends hold.
  const auto flood = server.send_flood(
      Flood{5'000'000, [](std::size_t) { return std::string(R"({"type":"Ping"})"); }, 0ms});

  // The program logs each ping it answers: the log stops growing once a pong is held up.
  const auto guard = Clock::now() + 120s;
  for (std::uintmax_t last = 0;;) {
    session.drain(300ms);
    const std::uintmax_t now = log.size_now();
    if (now == last && flood->sent() > 0) break;
    ASSERT_LT(Clock::now(), guard) << "the program never stopped answering";
    last = now;
  }

  const auto pressed = Clock::now();
  session.write("q");
  const auto status = session.wait_exit(EXIT_GUARD);
  const double q_to_exit_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
  expect_stopped_cleanly(session, status);
  RecordProperty("q_to_exit_ms", std::to_string(q_to_exit_ms));
  std::cout << "q to exit with a pong held up: " << q_to_exit_ms << " ms (" << flood->sent()
            << " pings out)\n";
}

TEST_F(WebSocketFaultTest, ServerThatFloodsPingsAndReadsNothing) {
  // The program's write timeout and reconnect wait, with generous slack.
  constexpr auto RECONNECT_GUARD = 30s + 5s + 40s;
  const ProgramLog log;
  WsTestServer server;
  server.set_upgrade(test_support::Upgrade::accept_without_reading());
  PtySession session = start_program(server);
  wait_for_connection(session, server);
  server.set_upgrade(test_support::Upgrade::accept());  // the next connection is healthy
  server.flood_pings();
  const auto flooded = Clock::now();

  wait_for_connection(session, server, RECONNECT_GUARD);
  const double reconnect_s = std::chrono::duration<double>(Clock::now() - flooded).count();
  RecordProperty("flood_to_reconnect_s", std::to_string(reconnect_s));
  std::cout << "new connection " << reconnect_s << " s after the ping flood began\n";
  server.send_text(alert_frame("AFTER"));
  ASSERT_TRUE(wait_for_count(session, 1)) << "the new connection delivers";

  const auto appended = quit_and_read_log(session, server, log);
  if (!appended) return;
  const std::string& lines = *appended;
  EXPECT_EQ(count_of(lines, " ERROR WebSocket error: "), 1u);
  EXPECT_EQ(count_of(lines,
                     " ERROR WebSocket error: WebSocket receive error: IO error: Write "
                     "timed out: the peer took no data for 30 s\n"),
            1u);
  EXPECT_EQ(count_of(lines, "Reconnecting to WebSocket..."), 1u);
  EXPECT_EQ(count_of(lines, "WebSocket connected (status: 101 Switching Protocols"), 2u);
  EXPECT_GT(count_of(lines, "Received WS ping, sending WS pong"), 0u);
}

struct FloodOutcome {
  std::optional<int> status;
  std::size_t due_at_exit = 0;
  std::size_t sent_at_exit = 0;
  std::size_t shown_at_q = 0;
  std::size_t last_shown = 0;
  double q_to_exit_ms = 0;
};

// When to press "q", given the flood and the rows the table shows: true to press, false to
// wait, nullopt when the moment has been missed.
using PressWhen = std::function<std::optional<bool>(const FloodProgress&, std::size_t shown)>;

// Presses "q" at the moment `press_when` picks, then waits for the exit and measures the time
// from the key to the exit.
FloodOutcome quit_during_flood(PtySession& session, const FloodProgress& flood,
                               const PressWhen& press_when) {
  FloodOutcome outcome;
  const auto guard = Clock::now() + 120s;
  for (;;) {
    const auto press = press_when(flood, last_footer_count(session.output()).value_or(0));
    if (press == std::optional(true)) break;
    if (!press || Clock::now() > guard) {
      ADD_FAILURE() << "missed the moment for q: " << flood.sent() << " frames out, "
                    << last_footer_count(session.output()).value_or(0) << " rows shown";
      return outcome;
    }
    // Keep reading the terminal: a full terminal would hold the program up, not the flood.
    session.drain(20ms);
  }
  outcome.shown_at_q = last_footer_count(session.output()).value_or(0);
  const std::size_t q_at = session.output().size();
  const auto pressed = Clock::now();
  session.write("q");
  outcome.status = session.wait_exit(EXIT_GUARD);
  const auto exited = Clock::now();
  outcome.due_at_exit = flood.due();
  outcome.sent_at_exit = flood.sent();
  outcome.q_to_exit_ms = std::chrono::duration<double, std::milli>(exited - pressed).count();
  // The stop clears the table; the count it showed last is in the output before the stop line.
  const std::string& output = session.output();
  const auto stop = output.find("Orlenta stopped", q_at);
  outcome.last_shown =
      last_footer_count(output.substr(0, stop == std::string::npos ? output.size() : stop))
          .value_or(0);
  ::testing::Test::RecordProperty("q_to_exit_ms", std::to_string(outcome.q_to_exit_ms));
  std::cout << "q to exit under the flood: " << outcome.q_to_exit_ms << " ms ("
            << outcome.sent_at_exit << " of " << flood.count() << " frames out, "
            << outcome.last_shown << " rows shown)\n";
  return outcome;
}

std::string flood_frame(std::size_t i) {
  return alert_frame("FL" + std::to_string(i));
}

TEST_F(WebSocketFaultTest, QuitDuringPacedFlood) {
  WsTestServer server;
  PtySession session = start_program(server);
  wait_for_connection(session, server);
  const auto flood = server.send_flood(Flood{FLOOD_FRAMES, flood_frame, 20s});

  // A fifth of the flood out, and the table busy with it.
  const FloodOutcome outcome = quit_during_flood(
      session, *flood, [](const FloodProgress& progress, std::size_t shown) -> std::optional<bool> {
        if (progress.finished() || progress.cut_short()) return std::nullopt;
        return progress.sent() >= FLOOD_FRAMES / 5 && shown >= 1000;
      });
  expect_stopped_cleanly(session, outcome.status);
  // The program closed the connection in the middle of the flood...
  expect_client_close(server);
  EXPECT_LT(outcome.sent_at_exit, FLOOD_FRAMES / 2) << "most frames were still to come";
  // ...and was gone before the flood would have ended.
  EXPECT_LT(outcome.due_at_exit, FLOOD_FRAMES);
  EXPECT_LT(outcome.last_shown, FLOOD_FRAMES);
}

TEST_F(WebSocketFaultTest, QuitDuringBurstFlood) {
  WsTestServer server;
  PtySession session = start_program(server);
  wait_for_connection(session, server);
  const auto flood = server.send_flood(Flood{FLOOD_FRAMES, flood_frame, 0ms});

  // The whole flood is out while the table has drawn only part of it: the rest waits in the
  // program's socket and event queue.
  const FloodOutcome outcome = quit_during_flood(
      session, *flood, [](const FloodProgress& progress, std::size_t shown) -> std::optional<bool> {
        if (progress.cut_short() || shown >= FLOOD_FRAMES) return std::nullopt;
        return progress.finished() && shown >= 1000;
      });
  expect_stopped_cleanly(session, outcome.status);
  // The events still queued when "q" came were dropped, not drawn first.
  EXPECT_LT(outcome.last_shown, FLOOD_FRAMES);
  std::cout << "burst: " << outcome.shown_at_q << " rows shown at q, "
            << FLOOD_FRAMES - outcome.last_shown << " alerts never drawn\n";
}

}  // namespace
}  // namespace orlenta::testing
