#include "platform_async/stop_flag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform_async/fair_wait.hpp"
#include "platform_async/sleep.hpp"
#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run;

static_assert(Source<StopFlag>);

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

enum class Step { send_false, send_true, drop_senders, take };

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<bool> taken;  // what each take answered
  bool stops;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The flag's last value decides, whether or not any sender is left.
const Case CASES[] = {
    {"StopAsked", {Step::send_true, Step::take}, {true}, true},
    {"FalseThenTrue",
     {Step::send_false, Step::take, Step::send_true, Step::take},
     {false, true},
     true},
    {"NoChange", {}, {}, false},
    {"SendersGoneWhileFalse", {Step::drop_senders}, {}, false},
    {"SendersGoneAfterAnUnseenFalse",
     {Step::send_false, Step::drop_senders, Step::take},
     {false},
     false},
    {"SendersGoneAfterAnUnseenTrue",
     {Step::send_true, Step::drop_senders, Step::take},
     {true},
     true},
    {"SendersGoneAfterTrueWasTaken",
     {Step::send_true, Step::take, Step::drop_senders},
     {true},
     true},
};

class StopFlagCase : public ::testing::TestWithParam<Case> {};

TEST_P(StopFlagCase, AnswersByTheLastValue) {
  const Case& c = GetParam();
  asio::io_context io;
  auto watch = make_watch(false);
  std::optional<WatchSender<bool>> sender(std::move(watch.sender));
  StopFlag flag(watch.receiver);

  std::vector<bool> taken;
  for (Step step : c.steps) {
    switch (step) {
      case Step::send_false:
        sender->send(false);
        break;
      case Step::send_true:
        sender->send(true);
        break;
      case Step::drop_senders:
        sender.reset();
        break;
      case Step::take:
        ASSERT_TRUE(flag.ready()) << "a change is unseen";
        taken.push_back(flag.take());
        break;
    }
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(flag.stop_asked(), c.stops);
  // A flag that cannot ask for a stop is not ready, or a loop that races it would spin.
  ASSERT_EQ(flag.ready(), c.stops) << "nothing is left to take";

  // As a wait source, looked at first: a stop wins over a pending pause, anything else
  // leaves the pause to run out.
  Sleep pause(io.get_executor(), c.stops ? 1h : 1ms);
  EXPECT_EQ(run(io, biased_wait(flag, pause)), c.stops ? 0u : 1u);

  if (c.stops) {
    run(io, flag.until_stop());
    EXPECT_TRUE(flag.ready()) << "a stop stays asked for";
  } else {
    auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
      co_return (co_await (flag.until_stop() || pause_for(5ms))).index();
    }());
    EXPECT_EQ(winner, 1u);
    EXPECT_FALSE(flag.stop_asked());
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, StopFlagCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The waits in progress when the flag changes or its senders go: a change to false is taken
// on the way, the senders' end leaves the wait in place, and nothing is lost by the race.
TEST(StopFlag, UntilStopOutlastsChangesToFalseAndTheSendersEnd) {
  asio::io_context io;
  auto watch = make_watch(false);
  std::optional<WatchSender<bool>> sender(std::move(watch.sender));
  StopFlag flag(watch.receiver);

  auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
    auto changes = [&]() -> asio::awaitable<void> {
      co_await pause_for(0ms);  // until_stop() is waiting by now
      sender->send(false);
      co_await pause_for(1ms);
      sender.reset();
      co_await pause_for(5ms);
    };
    co_return (co_await (flag.until_stop() || changes())).index();
  }());
  EXPECT_EQ(winner, 1u);
  EXPECT_FALSE(flag.ready()) << "the change to false was taken";
  EXPECT_FALSE(flag.stop_asked());
}

}  // namespace
}  // namespace platform::async
