#include "platform_async/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::run;

asio::awaitable<void> expired_timer() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(0));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(Channel, DeliversInOrderAndDrainsBeforeClosed) {
  asio::io_context io;
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  EXPECT_TRUE(tx.send("c"));
  { auto gone = std::move(tx); }

  EXPECT_TRUE(rx.ready());
  EXPECT_FALSE(rx.is_closed());
  auto received = run(io, [&]() -> asio::awaitable<std::vector<std::optional<std::string>>> {
    std::vector<std::optional<std::string>> out;
    for (int i = 0; i < 4; ++i)
      out.push_back(co_await rx.recv());
    co_return out;
  }());
  EXPECT_EQ(received, (std::vector<std::optional<std::string>>{"a", "b", "c", std::nullopt}));
  EXPECT_TRUE(rx.is_closed());
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, TryRecvAndWaitReadyTakeNothingExtra) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(rx.ready());
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.is_closed());

  tx.send(1);
  run(io, rx.wait_ready());
  run(io, rx.wait_ready());
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, ClosesOnlyWhenTheLastSenderCopyGoes) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  auto copy = std::make_unique<Sender<int>>(tx);
  auto assigned = std::make_unique<Sender<int>>(*copy);
  *assigned = tx;  // assignment keeps the count right

  { auto gone = std::move(tx); }
  copy.reset();
  EXPECT_FALSE(rx.ready());
  EXPECT_TRUE(assigned->send(5));

  // The last sender goes on another thread while the receiver waits.
  std::thread dropper;
  auto received = run(io, [&]() -> asio::awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    out.push_back(co_await rx.recv());
    dropper = std::thread([&] { assigned.reset(); });
    out.push_back(co_await rx.recv());
    co_return out;
  }());
  dropper.join();
  EXPECT_EQ(received, (std::vector<std::optional<int>>{5, std::nullopt}));
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  EXPECT_TRUE(tx.send(queued));
  { auto gone = std::move(rx); }
  EXPECT_EQ(queued.use_count(), 1) << "values still queued are released with the receiver";

  auto refused = std::make_shared<int>(2);
  EXPECT_FALSE(tx.send(refused));
  EXPECT_EQ(refused.use_count(), 1) << "a refused value is dropped";
  auto copy = tx;
  EXPECT_FALSE(copy.send(refused));
}

TEST(Channel, ManyProducerThreadsLoseNothingAndTheConsumerStaysOnItsThread) {
  constexpr int PRODUCERS = 8;
  constexpr int PER_PRODUCER = 20000;
  asio::io_context io;
  auto [tx, rx] = make_channel<std::pair<int, int>>();

  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < PER_PRODUCER; ++i)
        ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto gone = std::move(tx); }

  const auto consumer_thread = std::this_thread::get_id();
  std::vector<int> next(PRODUCERS, 0);
  bool in_order = true;
  bool on_own_thread = true;
  auto total = run(io, [&]() -> asio::awaitable<int> {
    int count = 0;
    while (auto item = co_await rx.recv()) {
      on_own_thread = on_own_thread && std::this_thread::get_id() == consumer_thread;
      auto [p, i] = *item;
      in_order = in_order && next[p] == i;
      next[p] = i + 1;
      ++count;
    }
    co_return count;
  }());
  for (auto& producer : producers)
    producer.join();

  EXPECT_EQ(total, PRODUCERS * PER_PRODUCER);
  EXPECT_TRUE(in_order) << "each producer's values keep their order";
  EXPECT_TRUE(on_own_thread);
}

TEST(ChannelCancellation, RecvThatLosesARaceTakesNothing) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();

  auto first = run(io, [&]() -> asio::awaitable<std::size_t> {
    auto result = co_await (rx.recv() || expired_timer());
    co_return result.index();
  }());
  EXPECT_EQ(first, 1u) << "the timer wins on an empty channel";

  tx.send(7);
  EXPECT_EQ(run(io, rx.recv()), 7);
}

// A producer thread keeps sending while the consumer races every recv against a timer that
// has already expired: whichever side wins, every value arrives exactly once, in order.
TEST(ChannelCancellation, RacedRecvsUnderConcurrentSendsLoseNothing) {
  constexpr int COUNT = 20000;
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  std::thread producer([sender = std::move(tx)] {
    for (int i = 0; i < COUNT; ++i) {
      sender.send(i);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });

  std::atomic<int> timer_wins = 0;
  auto received = run(io, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      auto result = co_await (rx.recv() || expired_timer());
      if (result.index() == 1) {
        ++timer_wins;
        continue;
      }
      auto item = std::get<0>(result);
      if (!item) break;
      out.push_back(*item);
    }
    co_return out;
  }());
  producer.join();

  std::vector<int> expected(COUNT);
  for (int i = 0; i < COUNT; ++i)
    expected[i] = i;
  EXPECT_EQ(received, expected);
  RecordProperty("timer_wins", timer_wins.load());
}

}  // namespace
}  // namespace platform::async
