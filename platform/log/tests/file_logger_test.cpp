#include "platform_log/file_logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace platform::log {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A fresh directory per test, and the default logger put back afterwards (which also
// closes the log file, so what was written can be read whole).
class FileLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "orlenta-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log_ = dir_ / "orlenta.log";
    previous_ = spdlog::default_logger();
  }
  void TearDown() override {
    restore_logger();
    fs::remove_all(dir_);
  }
  void restore_logger() { spdlog::set_default_logger(previous_); }

  fs::path dir_;
  fs::path log_;

 private:
  std::shared_ptr<spdlog::logger> previous_;
};

const std::regex PLAIN_LINE(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ( INFO| WARN|ERROR) (.*))");

TEST_F(FileLoggerTest, WritesPlainLinesAtInfoAndAbove) {
  ASSERT_TRUE(install_file_logger(log_, {.color = false}));
  spdlog::trace("hidden trace");
  spdlog::debug("hidden debug");
  spdlog::info("Connecting to RabbitMQ: {}", "amqp://guest:***@127.0.0.1:5673/%2f");
  spdlog::warn("Consumer stream ended");
  spdlog::error("Consumer error: {}", "closed");
  restore_logger();

  const auto lines = lines_of(read_file(log_));
  const std::vector<std::string> expected = {
      " INFO Connecting to RabbitMQ: amqp://guest:***@127.0.0.1:5673/%2f",
      " WARN Consumer stream ended", "ERROR Consumer error: closed"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, PLAIN_LINE)) << lines[i];
    EXPECT_EQ(lines[i].substr(28), expected[i]);
  }
}

TEST_F(FileLoggerTest, ColoursLinesWhenAsked) {
  ASSERT_TRUE(install_file_logger(log_, {.color = true}));
  spdlog::info("Connected to RabbitMQ");
  restore_logger();

  const std::regex colored(
      "\x1b\\[2m\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\x1b\\[0m "
      "\x1b\\[32m INFO\x1b\\[0m Connected to RabbitMQ\n");
  EXPECT_TRUE(std::regex_match(read_file(log_), colored)) << read_file(log_);
}

TEST_F(FileLoggerTest, CreatesTheFileForItsOwnerOnly) {
  ASSERT_TRUE(install_file_logger(log_, {.color = false}));
  struct stat info {};
  ASSERT_EQ(::stat(log_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileLoggerTest, AppendsToAnExistingFile) {
  std::ofstream(log_) << "earlier run\n";
  ::chmod(log_.c_str(), 0600);
  ASSERT_TRUE(install_file_logger(log_, {.color = false}));
  spdlog::info("second run");
  restore_logger();

  const auto lines = lines_of(read_file(log_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(lines[1].ends_with(" INFO second run")) << lines[1];
}

// Whatever stands at the path instead of a plain file of ours, nothing is written anywhere.
TEST_F(FileLoggerTest, RefusesASymbolicLinkAndWritesNothing) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "";
  fs::create_symlink(target, log_);
  EXPECT_FALSE(install_file_logger(log_, {.color = false}));
  spdlog::error("must not appear");
  restore_logger();
  EXPECT_EQ(read_file(target), "");
}

TEST_F(FileLoggerTest, RefusesADanglingSymbolicLinkWithoutCreatingItsTarget) {
  const fs::path target = dir_ / "planted";
  fs::create_symlink(target, log_);
  EXPECT_FALSE(install_file_logger(log_, {.color = false}));
  spdlog::error("must not appear");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileLoggerTest, RefusesAHardLinkedFile) {
  const fs::path other = dir_ / "other";
  std::ofstream(other) << "";
  ::chmod(other.c_str(), 0600);
  fs::create_hard_link(other, log_);
  EXPECT_FALSE(install_file_logger(log_, {.color = false}));
  spdlog::error("must not appear");
  restore_logger();
  EXPECT_EQ(read_file(other), "");
}

TEST_F(FileLoggerTest, RefusesAFifoWithoutBlocking) {
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  EXPECT_FALSE(install_file_logger(log_, {.color = false}));
}

TEST_F(FileLoggerTest, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  std::ofstream(log_) << "";
  ASSERT_EQ(::chown(log_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(install_file_logger(log_, {.color = false}));
  spdlog::error("must not appear");
  restore_logger();
  EXPECT_EQ(read_file(log_), "");
}

TEST_F(FileLoggerTest, FallsSilentWhenThePathCannotBeOpened) {
  std::ofstream(dir_ / "file") << "";
  const fs::path paths[] = {dir_ / "file" / "orlenta.log", dir_ / "missing" / "orlenta.log", dir_};
  for (const auto& path : paths) {
    EXPECT_FALSE(install_file_logger(path, {.color = false})) << path;
    EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::off);
    testing::internal::CaptureStderr();
    spdlog::error("nowhere to go");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(FileLoggerTest, KeepsLinesWholeUnderConcurrentLogging) {
  ASSERT_TRUE(install_file_logger(log_, {.color = false}));
  constexpr int THREADS = 8;
  constexpr int LINES = 400;
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < LINES; ++i)
        spdlog::info("thread {} line {} {}", t, i, padding);
    });
  }
  for (auto& thread : threads)
    thread.join();
  restore_logger();

  const std::regex shape(R"(.{27}  INFO thread (\d+) line (\d+) x{300})");
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines_of(read_file(log_))) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * LINES));
}

TEST(ColorEnabled, FollowsNoColor) {
  EXPECT_TRUE(color_enabled(nullptr));
  EXPECT_TRUE(color_enabled(""));
  EXPECT_FALSE(color_enabled("1"));
  EXPECT_FALSE(color_enabled("0"));
}

TEST(ColorEnabled, ReadsTheEnvironment) {
  ::setenv("NO_COLOR", "yes", 1);
  EXPECT_FALSE(log_options_from_env().color);
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(log_options_from_env().color);
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(log_options_from_env().color);
}

}  // namespace
}  // namespace platform::log
