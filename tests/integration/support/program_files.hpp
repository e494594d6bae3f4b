// The scratch folder, files, launch and messages that tests of the real program start from.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace orlenta::testing {

// The broker of the tests: ORLENTA_TEST_AMQP_URL, else the one scripts/test starts.
inline std::string test_broker_url() {
  const char* url = std::getenv("ORLENTA_TEST_AMQP_URL");
  return url != nullptr && *url != '\0' ? url : "amqp://guest:guest@127.0.0.1:5673/%2f";
}

// A new folder for the running test, named after the process and the test so that runs side
// by side never share one.
inline std::filesystem::path make_test_directory(std::string_view prefix) {
  const auto path = std::filesystem::temp_directory_path() /
                    (std::string(prefix) + "-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(path);
  return path;
}

inline std::string write_file(const std::filesystem::path& directory, const std::string& name,
                              const std::string& text) {
  const std::filesystem::path path = directory / name;
  std::ofstream(path) << text;
  return path.string();
}

// `program` with `words`, run in `directory`, with none of its settings from the test's own
// environment, plain log lines and a fixed zone.
inline Launch program_launch(std::string program, const std::filesystem::path& directory,
                             std::vector<std::string> words) {
  Launch launch;
  launch.argv = {std::move(program)};
  launch.argv.insert(launch.argv.end(), std::make_move_iterator(words.begin()),
                     std::make_move_iterator(words.end()));
  launch.unset = {"QUORBINET_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY"};
  launch.environment = {{"NO_COLOR", "1"}, {"TZ", "UTC0"}};
  launch.working_directory = directory.string();
  return launch;
}

// An "Alert" message of the WebSocket server, for a row of `symbol`.
inline std::string ws_alert_text(const std::string& symbol) {
  return R"({"type":"Alert","data":{"timestamp":"2025-01-02T14:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"squeeze","alert_type_code":"S","alert_type_display":"Squeeze",)"
         R"("price":12.5,"move_amount":0.1,"move_percent":1.25,"volume":1500000,)"
         R"("volume_display":"1.5M","volume_ratio":2.0,"tier":"B","tier_display":"B",)"
         R"("details":"apex 3b, 0.5% spread","recommendation":"TAKE",)"
         R"("confidence_score":0.7,"reasoning":[]}})";
}

}  // namespace orlenta::testing
