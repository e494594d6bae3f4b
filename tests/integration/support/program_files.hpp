// The scratch folder, files and launch that every test of the real program starts from.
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

}  // namespace orlenta::testing
