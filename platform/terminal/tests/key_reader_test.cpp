#include "platform_terminal/key_reader.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "orlenta_hang_guard/hang_guard.hpp"
#include "platform_terminal/raw_mode.hpp"

namespace platform::terminal {

namespace {

// Only a guard against a hang; nothing here measures time.
const auto HANG_GUARD = orlenta::test_support::scaled(std::chrono::seconds(10));

constexpr KeyEvent ch(char32_t c, Modifiers mods = {}) {
  return {KeyCode::character(c), mods, KeyKind::Press};
}
constexpr KeyEvent key(Key k) {
  return {KeyCode::named(k), {}, KeyKind::Press};
}

// What the reader's thread hands over, for the test thread to wait on.
class Inbox {
 public:
  void key(KeyEvent event) {
    const std::lock_guard lock(mutex_);
    keys_.push_back(event);
    changed_.notify_all();
  }
  void error(KeyReader::ReadError error) {
    const std::lock_guard lock(mutex_);
    errors_.push_back(error);
    changed_.notify_all();
  }
  std::vector<KeyEvent> wait_keys(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, HANG_GUARD, [&] { return keys_.size() >= count; });
    return keys_;
  }
  std::vector<KeyReader::ReadError> wait_errors(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, HANG_GUARD, [&] { return errors_.size() >= count; });
    return errors_;
  }
  std::vector<KeyEvent> keys() {
    const std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyEvent> keys_;
  std::vector<KeyReader::ReadError> errors_;
};

class KeyReaderOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    mode_ = RawMode::enable_on(slave_);
    ASSERT_TRUE(mode_ && *mode_) << "raw mode on the pty";
  }
  void TearDown() override {
    mode_.reset();
    for (const int fd : {master_, slave_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::expected<KeyReader, std::error_code> start(int fd) {
    return KeyReader::start(
        fd, [this](KeyEvent e) { inbox_.key(e); },
        [this](KeyReader::ReadError e) { inbox_.error(e); });
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  std::optional<std::expected<RawMode, std::error_code>> mode_;
  Inbox inbox_;
};

TEST_F(KeyReaderOnPty, DeliversKeysInOrderAndStops) {
  auto reader = start(slave_);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  type("q");
  EXPECT_EQ(inbox_.wait_keys(1), std::vector{ch(U'q')});
  type("\x1b[A\x1b[1;5A\x03");
  EXPECT_EQ(inbox_.wait_keys(4), (std::vector{ch(U'q'), key(Key::Up),
                                              KeyEvent{KeyCode::named(Key::Up), Modifier::Control},
                                              ch(U'c', Modifier::Control)}));
  reader->stop();
  reader->stop();  // a second stop does nothing
}

// A lone ESC is the Esc key once no more input follows, and never the start of a sequence
// that a later key would complete.
TEST_F(KeyReaderOnPty, LoneEscBecomesEscWithoutFurtherInput) {
  auto reader = start(slave_);
  ASSERT_TRUE(reader.has_value());
  type("\x1b");
  EXPECT_EQ(inbox_.wait_keys(1), std::vector{key(Key::Esc)});
  type("[A");
  EXPECT_EQ(inbox_.wait_keys(3), (std::vector{key(Key::Esc), ch(U'['), ch(U'A', Modifier::Shift)}));
}

TEST_F(KeyReaderOnPty, ReadsOnItsOwnDuplicate) {
  const int own = ::dup(slave_);
  auto reader = start(own);
  ASSERT_TRUE(reader.has_value());
  ::close(own);  // as a guard on /dev/tty closes its descriptor
  type("x");
  EXPECT_EQ(inbox_.wait_keys(1), std::vector{ch(U'x')});
}

// The other side of the pty closed, as when a terminal window is closed: the terminal is
// gone, and the reader says so once.
TEST_F(KeyReaderOnPty, ReportsAHangupOnceAndEnds) {
  auto reader = start(slave_);
  ASSERT_TRUE(reader.has_value());
  ::close(std::exchange(master_, -1));
  const auto errors = inbox_.wait_errors(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, std::error_code(EIO, std::system_category()));
  EXPECT_TRUE(errors[0].terminal_gone);
  reader->stop();
  EXPECT_EQ(inbox_.wait_errors(1).size(), 1u);
}

// A read that fails on a terminal that is still there is not the terminal gone.
TEST_F(KeyReaderOnPty, AReadErrorOnALiveTerminalIsNotItsEnd) {
  const int write_only = ::open(::ptsname(master_), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  auto reader = start(write_only);
  ::close(write_only);
  ASSERT_TRUE(reader.has_value());
  type("x");  // readable, but this descriptor may not read
  const auto errors = inbox_.wait_errors(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, std::error_code(EBADF, std::system_category()));
  EXPECT_FALSE(errors[0].terminal_gone);
}

TEST_F(KeyReaderOnPty, StopFromAHandlerEndsDeliveryAtOnce) {
  std::optional<KeyReader> reader;
  std::mutex reader_mutex;
  auto started = KeyReader::start(
      slave_,
      [&](KeyEvent e) {
        {
          const std::lock_guard lock(reader_mutex);
          reader->stop();
        }
        inbox_.key(e);  // recorded once stop() has returned
      },
      [](KeyReader::ReadError) {});
  ASSERT_TRUE(started.has_value());
  {
    const std::lock_guard lock(reader_mutex);
    reader.emplace(std::move(*started));
  }
  type("ab");  // one read: the stop in the handler of "a" drops "b"
  EXPECT_EQ(inbox_.wait_keys(1), std::vector{ch(U'a')});
  const std::lock_guard lock(reader_mutex);
  reader.reset();  // the thread may still be finishing; the reader must not be needed by it
  EXPECT_EQ(inbox_.keys(), std::vector{ch(U'a')});
}

TEST(KeyReader, FailsToStartOnAClosedDescriptor) {
  auto reader = KeyReader::start(
      -1, [](KeyEvent) {}, [](KeyReader::ReadError) {});
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error(), std::error_code(EBADF, std::system_category()));
}

}  // namespace
}  // namespace platform::terminal
