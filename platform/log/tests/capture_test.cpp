#include "platform_log/capture.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace platform::log {
namespace {

TEST(LogCapture, RecordsLevelFieldAndMessageInOrder) {
  LogCapture capture;
  spdlog::info("Connecting to {}", "broker");
  spdlog::warn("slot {} replaced", 0);
  spdlog::error("failed");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{" INFO Connecting to broker", " WARN slot 0 replaced",
                                      "ERROR failed"}));
}

TEST(LogCapture, RestoresThePreviousLogger) {
  auto before = spdlog::default_logger();
  { LogCapture capture; }
  EXPECT_EQ(spdlog::default_logger(), before);
}

}  // namespace
}  // namespace platform::log
