// The real program at start-up in odd environments: limits that refuse its threads, its
// descriptors or its memory, standard error that cannot be written, closed standard
// descriptors, empty settings and hostile texts.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "program_files.hpp"
#include "program_log.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A title change that would reach the terminal raw, and what is shown in its place.
constexpr const char* TITLE_SEQUENCE = "\x1b]2;PWNED\x1b\\";
constexpr const char* SAFE_TITLE_SEQUENCE = "\xEF\xBF\xBD]2;PWNED\xEF\xBF\xBD\\";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { directory = make_test_directory("orlenta-startup"); }
  void TearDown() override { fs::remove_all(directory); }

  std::string write_config(const std::string& name, const std::string& text) {
    return write_file(directory, name, text);
  }

  // A WebSocket feed nobody answers: the program runs without any broker.
  std::string websocket_config(const std::string& name = "ws.toml") {
    return write_config(
        name,
        "[agent]\n[connection]\nwebsocket_url = \"ws://127.0.0.1:1/api/ws/alerts\"\n"
        "[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:1/%2f\"\n"
        "[display]\ndisplay_lines = 4\nupdate_interval_ms = 100\n");
  }

  // A broker feed whose broker is not there.
  std::string broker_config() {
    return write_config("broker.toml",
                        "[agent]\n[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:1/%2f\"\n"
                        "[display]\n");
  }

  Launch launch(std::vector<std::string> words, std::string program = ORLENTA_BINARY) {
    return program_launch(std::move(program), directory, std::move(words));
  }

  // The program started by the shell with `script`, in which "$0" "$@" is the program and
  // its words.
  Launch through_shell(const std::string& script, std::vector<std::string> words) {
    Launch shell = launch(std::move(words));
    shell.argv.insert(shell.argv.begin(), {"/bin/sh", "-c", script});
    return shell;
  }

  // A broker feed on the tests' broker: a run that gets its table stops on "q".
  std::string live_broker_config() {
    return write_config("live.toml", "[agent]\n[rabbitmq]\nurl = \"" + test_broker_url() +
                                         "\"\n[display]\ndisplay_lines = 4\n"
                                         "update_interval_ms = 100\n");
  }

  // How a run on a terminal ended: stopped with "q" once its table was drawn, or by itself.
  struct Ending {
    std::optional<int> status;  // none: still running
    std::string output;
    std::optional<termios> mode;
  };

  // The program started by `script` (see through_shell) on a terminal.
  Ending run_on_terminal(const std::string& script, std::vector<std::string> words) {
    return run_on_terminal(through_shell(script, std::move(words)));
  }

  Ending run_on_terminal(const Launch& run) {
    auto session = PtySession::start(run);
    if (!session) return Ending{std::nullopt, session.error(), std::nullopt};
    // The table is drawn once raw mode and the key reader are on; a failed step ends sooner.
    if (session->wait_for(" alerts (", 20s)) session->write("q");
    Ending ending{session->wait_exit(10s), "", std::nullopt};
    ending.output = session->output();
    ending.mode = session->mode();
    return ending;
  }

  // Ended with 0, 1 or 101 and the message that goes with it, not by a signal, and gave the
  // terminal back.
  static void expect_ended_with_its_message(const std::string& name, const Ending& ending) {
    ASSERT_TRUE(ending.status) << name << ": still running\n" << ending.output;
    const std::map<int, std::string> messages = {
        {0, "Orlenta stopped"}, {1, "Error: "}, {101, "Failed building the Runtime: "}};
    const auto message = messages.find(*ending.status);
    ASSERT_NE(message, messages.end()) << name << ": status " << *ending.status << "\n"
                                       << ending.output;
    EXPECT_NE(ending.output.find(message->second), std::string::npos)
        << name << ": status " << *ending.status << "\n"
        << ending.output;
    expect_terminal_given_back(name, ending);
  }

  static void expect_terminal_given_back(const std::string& name, const Ending& ending) {
    ASSERT_TRUE(ending.mode) << name;
    EXPECT_NE(ending.mode->c_lflag & ICANON, 0u) << name << ": the terminal is left raw";
    EXPECT_NE(ending.mode->c_lflag & ECHO, 0u) << name << ": the terminal is left raw";
  }

  fs::path directory;
};

TEST_F(StartupTest, RuntimeWithoutItsThreadsGivesStatus101) {
  // With 1 GiB thread stacks, the address-space limit leaves room for the program and for no
  // thread at all, or for half of the worker threads.
  struct Case {
    const char* name;
    unsigned long long address_space_kib;
  };
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Case> cases = {{"no thread", 512ull << 10}};
  if (workers >= 2)
    cases.push_back({"half of them", (512ull << 10) + (workers / 2) * (1ull << 20)});
  for (const auto& c : cases) {
    const std::string script = "ulimit -s 1048576 && ulimit -v " +
                               std::to_string(c.address_space_kib) + " && exec \"$0\" \"$@\"";
    auto finished = run_without_terminal(through_shell(script, {"-V"}), 20s);
    ASSERT_TRUE(finished) << c.name << ": " << finished.error();
    EXPECT_EQ(finished->status, 101) << c.name << ": " << finished->err;
    EXPECT_EQ(finished->out, "") << c.name;
    EXPECT_EQ(finished->err,
              "Failed building the Runtime: Resource temporarily unavailable (os error 11)\n")
        << c.name;
  }
}

TEST_F(StartupTest, DescriptorLimitsEndWithAStatusAndItsMessage) {
  // From the fewest descriptors that leave the program able to start (with three, the loader
  // cannot open its libraries) to more than it needs: the runtime's drivers, the config file,
  // the broker connection, the key reader, each refused in turn.
  constexpr int FEWEST = 4;
  constexpr int ENOUGH = 40;
  const std::string feeds[] = {live_broker_config(), websocket_config()};
  for (const std::string& config : feeds) {
    std::map<int, Ending> endings;
    for (int descriptors = FEWEST; descriptors <= ENOUGH; ++descriptors) {
      const std::string name = config + " with " + std::to_string(descriptors) + " descriptors";
      endings[descriptors] = run_on_terminal(
          "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\"", {"-c", config});
      expect_ended_with_its_message(name, endings[descriptors]);
    }
    EXPECT_EQ(endings[FEWEST].status, 101) << endings[FEWEST].output;
    EXPECT_EQ(endings[ENOUGH].status, 0) << endings[ENOUGH].output;
    if (config == feeds[0]) {
      // The broker connection holds its descriptors, so the key reader's turn always comes.
      bool keyboard_refused = false;
      for (const auto& [descriptors, ending] : endings) {
        if (ending.output.find("Error: Failed to read keyboard input") == std::string::npos) {
          continue;
        }
        keyboard_refused = true;
        EXPECT_EQ(ending.status, 1) << ending.output;
        EXPECT_NE(ending.output.find("Too many open files (os error 24)"), std::string::npos)
            << ending.output;
      }
      EXPECT_TRUE(keyboard_refused);
    }
  }
}

TEST_F(StartupTest, ThreadLimitsEndWithAStatusAndItsMessage) {
  // With 1 GiB thread stacks, an address-space limit of 512 MiB plus k GiB leaves room for the
  // program and for k threads, and plenty for its heap: the worker threads, the broker
  // connection's thread and the key reader's thread are refused in turn.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const unsigned fewest = workers - 1;
  const unsigned enough = workers + 3;
  const std::string broker = live_broker_config();
  for (const std::string& config : {broker, websocket_config()}) {
    std::map<unsigned, Ending> endings;
    for (unsigned threads = fewest; threads <= enough; ++threads) {
      const std::string limit = std::to_string((512ull << 10) + threads * (1ull << 20));
      endings[threads] = run_on_terminal(
          "ulimit -s 1048576 && ulimit -v " + limit + " && exec \"$0\" \"$@\"", {"-c", config});
      expect_ended_with_its_message(
          config + " with room for " + std::to_string(threads) + " threads", endings[threads]);
    }
    EXPECT_NE(endings[fewest].output.find(
                  "Failed building the Runtime: Resource temporarily unavailable (os error 11)"),
              std::string::npos)
        << endings[fewest].output;
    EXPECT_EQ(endings[enough].status, 0) << endings[enough].output;
    if (config != broker) continue;
    for (const auto& [threads, error] :
         {std::pair{workers, "Error: Failed to create alert consumer"},
          std::pair{workers + 1, "Error: Failed to read keyboard input"}}) {
      const std::string& output = endings[threads].output;
      const auto at = output.find(error);
      EXPECT_NE(at, std::string::npos) << output;
      EXPECT_NE(output.find("Resource temporarily unavailable", at), std::string::npos) << output;
    }
  }
}

// Standard error on a full device or on a pipe whose reader has gone: every write there
// fails, and the program ends as it would have.
TEST_F(StartupTest, StandardErrorThatCannotBeWrittenChangesNoOutcome) {
  struct Case {
    const char* name;
    std::string setup;
    std::vector<std::string> words;
    bool on_terminal;
    int status;
  };
  const Case cases[] = {
      {"missing config", "true", {"-c", "/nonexistent.toml"}, false, 1},
      {"usage error", "true", {"--bogus"}, false, 2},
      {"help", "true", {"-h"}, false, 0},
      {"runtime not built", "ulimit -n 5", {"-V"}, false, 101},
      {"broker unreachable", "true", {"-c", broker_config()}, false, 1},
      {"no terminal", "true", {"-c", websocket_config()}, false, 1},
      {"stopped with q", "true", {"-c", websocket_config()}, true, 0},
  };
  for (const bool closed_pipe : {false, true}) {
    // Redirected first: the shell cannot redirect once the limit has been set.
    const std::string redirect = closed_pipe ? "true" : "exec 2>/dev/full";
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (closed_pipe ? ", closed pipe" : ", full");
      const std::string script = redirect + " && " + c.setup + " && exec \"$0\" \"$@\"";
      Launch run = through_shell(script, c.words);
      run.stderr_to_closed_pipe = closed_pipe;
      if (c.on_terminal) {
        const Ending ending = run_on_terminal(run);
        EXPECT_EQ(ending.status, c.status) << name << ":\n" << ending.output;
        expect_terminal_given_back(name, ending);
        continue;
      }
      auto finished = run_without_terminal(run, 20s);
      ASSERT_TRUE(finished) << name << ": " << finished.error();
      EXPECT_EQ(finished->status, c.status) << name << ": " << finished->out;
    }
  }
}

TEST_F(StartupTest, ClosedStandardDescriptorsKeepTheLogFree) {
  const std::string config = websocket_config();
  for (const int closed : {1, 2}) {
    const ProgramLog log;
    const std::string script = "exec \"$0\" \"$@\" " + std::to_string(closed) + ">&-";
    auto session = PtySession::start(through_shell(script, {"--config", config}));
    ASSERT_TRUE(session) << session.error();
    // Whichever of the two is still on the terminal shows the program is up.
    ASSERT_TRUE(session->wait_for(closed == 1 ? "Quality Tiers:" : " alerts (", 20s))
        << session->output();
    session->drain(500ms);
    session->write("q");
    EXPECT_EQ(session->wait_exit(20s), 0) << session->output();
    const std::string appended = log.appended();
    for (const char* text : {"\xE2\x94\x82", " alerts (", "Starting Orlenta", "Quality Tiers:"}) {
      EXPECT_EQ(appended.find(text), std::string::npos)
          << "descriptor " << closed << " closed; the log holds " << text << ":\n"
          << appended;
    }
  }
}

TEST_F(StartupTest, EmptySettingsAreGiven) {
  struct Case {
    const char* name;
    Environment environment;
    std::vector<std::string> words;
    std::string expected;  // in standard error
  };
  const std::string ws = websocket_config();
  const std::string broker = broker_config();
  const Case cases[] = {
      {"QUORBINET_CONFIG=",
       {{"QUORBINET_CONFIG", ""}},
       {},
       "Error: Failed to load config from \n\nCaused by:\n    0: Failed to read config: \n"
       "    1: No such file or directory (os error 2)\n"},
      {"WEBSOCKET_URL=", {{"WEBSOCKET_URL", ""}}, {"-c", broker}, "\nConnection: WebSocket ()\n"},
      {"--websocket-url=", {}, {"-c", broker, "--websocket-url="}, "\nConnection: WebSocket ()\n"},
      {"RABBITMQ_URL=", {{"RABBITMQ_URL", ""}}, {"-c", broker}, "\nConnection: RabbitMQ ()\n"},
      {"--api-key=",
       {},
       {"-c", ws, "--api-key="},
       "\nConnection: WebSocket (ws://127.0.0.1:1/api/ws/alerts) (with auth)\n"},
  };
  for (const auto& c : cases) {
    Launch run = launch(c.words);
    run.environment.insert(run.environment.end(), c.environment.begin(), c.environment.end());
    auto finished = run_without_terminal(run, 20s);
    ASSERT_TRUE(finished) << c.name << ": " << finished.error();
    EXPECT_EQ(finished->status, 1) << c.name << ": " << finished->err;
    EXPECT_NE(finished->err.find(c.expected), std::string::npos) << c.name << ": " << finished->err;
  }
}

TEST_F(StartupTest, UsageNamesTheLinkItWasStartedUnder) {
  const fs::path link = directory / "foo";
  fs::create_symlink(ORLENTA_BINARY, link);
  auto finished = run_without_terminal(launch({"-h"}, link.string()), 10s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, 0);
  EXPECT_NE(finished->out.find("Usage: foo [OPTIONS]"), std::string::npos) << finished->out;
}

TEST_F(StartupTest, OutsideTextsCannotDriveTheTerminal) {
  struct Case {
    const char* name;
    Environment environment;
    std::vector<std::string> words;
    int status;
  };
  const std::string evil = std::string("evil") + TITLE_SEQUENCE + ".toml";
  const std::string ws = websocket_config(evil);
  const std::string broker = broker_config();
  const Case cases[] = {
      {"config path in the banner", {{"QUORBINET_CONFIG", ws}}, {}, 1},
      {"config path in the error", {{"QUORBINET_CONFIG", evil + ".missing"}}, {}, 1},
      {"WebSocket URL",
       {},
       {"-c", broker, "--websocket-url", std::string("ws://127.0.0.1:1/") + TITLE_SEQUENCE},
       1},
      {"broker vhost",
       {},
       {"-c", broker, "--rabbitmq-url",
        std::string("amqp://guest:guest@127.0.0.1:1/evil") + TITLE_SEQUENCE},
       1},
      {"argument value", {}, {"--lines", TITLE_SEQUENCE}, 2},
  };
  for (const auto& c : cases) {
    Launch run = launch(c.words);
    run.environment.insert(run.environment.end(), c.environment.begin(), c.environment.end());
    auto finished = run_without_terminal(run, 20s);
    ASSERT_TRUE(finished) << c.name << ": " << finished.error();
    EXPECT_EQ(finished->status, c.status) << c.name << ": " << finished->err;
    EXPECT_EQ((finished->out + finished->err).find("\x1b]"), std::string::npos) << c.name;
    EXPECT_NE(finished->err.find(SAFE_TITLE_SEQUENCE), std::string::npos)
        << c.name << ": " << finished->err;
  }
}

}  // namespace
}  // namespace orlenta::testing
