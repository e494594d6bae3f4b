#include "orlenta_tui/screen_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace orlenta::tui {
namespace {

bool pipe_signal_pending() {
  sigset_t pending{};
  return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
}

bool pipe_signal_blocked() {
  sigset_t mask{};
  return ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && ::sigismember(&mask, SIGPIPE) == 1;
}

// A write to a pipe whose reader is gone fails quietly: no SIGPIPE ends the test, none is left
// pending, and the thread's signal mask is as before.
TEST(FdWriter, QuietWriterOutlivesAPipeWhoseReaderIsGone) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const bool blocked_before = pipe_signal_blocked();
  FdWriter writer(ends[1], true);
  writer.write("first");
  writer.write(std::string(100'000, 'x'));
  EXPECT_FALSE(pipe_signal_pending());
  EXPECT_EQ(pipe_signal_blocked(), blocked_before);
  ::close(ends[1]);
}

TEST(FdWriter, QuietWriterWritesEverythingToALivePipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  FdWriter writer(ends[1], true);
  writer.write("legend\n");
  ::close(ends[1]);
  char bytes[16] = {};
  EXPECT_EQ(::read(ends[0], bytes, sizeof bytes), 7);
  EXPECT_EQ(std::string(bytes), "legend\n");
  ::close(ends[0]);
}

TEST(WriterBuffer, HandsStreamTextToTheWriter) {
  CapturingWriter writer;
  WriterBuffer buffer(writer);
  std::ostream stream(&buffer);
  stream << "usage: " << 2 << '\n' << std::flush;
  EXPECT_EQ(writer.text(), "usage: 2\n");
}

}  // namespace
}  // namespace orlenta::tui
