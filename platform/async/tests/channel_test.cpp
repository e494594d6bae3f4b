/*
 * Tests the channel on several fronts. Queued values still drain in order after the senders go,
 * and the non-consuming checks take nothing. The channel closes only when the last sender copy
 * goes, and sends are refused once the receiver goes. Many producer threads lose nothing, and a
 * recv that loses a race to an expired timer or to cancellation leaves its value in the channel.
 * run drives each coroutine on an io_context until it finishes.
 */
#include "platform_async/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::run;

// A timer that is already due, used as the opposing side of races; it completes on its first turn
// on the loop.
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

  // Every sender is gone, yet is_closed stays false while values remain to drain.
  EXPECT_TRUE(rx.ready());
  EXPECT_FALSE(rx.is_closed());
  auto received = run(io, [&]() -> asio::awaitable<std::vector<std::optional<std::string>>> {
    std::vector<std::optional<std::string>> out;
    // Four receives: the three values, then nullopt for the closed channel.
    for (int i = 0; i < 4; ++i)
      out.push_back(co_await rx.recv());
    co_return out;
  }());
  EXPECT_EQ(received, (std::vector<std::optional<std::string>>{"a", "b", "c", std::nullopt}));
  EXPECT_TRUE(rx.is_closed());
  // ready stays true after the close, while try_recv yields nothing.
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
  // Waiting twice in a row still leaves the one value for try_recv.
  run(io, rx.wait_ready());
  run(io, rx.wait_ready());
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, ClosesOnlyWhenTheLastSenderCopyGoes) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  // Three senders besides tx: a copy, a copy of that copy, and an assignment over the latter. Only
  // assigned outlives the drops below.
  auto copy = std::make_unique<Sender<int>>(tx);
  auto assigned = std::make_unique<Sender<int>>(*copy);
  *assigned = tx;  // assignment keeps the count right

  { auto gone = std::move(tx); }
  copy.reset();
  // One sender remains, so the channel is neither closed nor ready.
  EXPECT_FALSE(rx.ready());
  EXPECT_TRUE(assigned->send(5));

  // The last sender goes on another thread while the receiver waits.
  std::thread dropper;
  auto received = run(io, [&]() -> asio::awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    out.push_back(co_await rx.recv());
    // The last sender is dropped on another thread after the first value arrives. The second recv
    // may already be waiting when the close happens, and it must still return nullopt.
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
  // A new copy of the sender writes to the same channel and is refused too.
  EXPECT_FALSE(copy.send(refused));
}

TEST(Channel, ManyProducerThreadsLoseNothingAndTheConsumerStaysOnItsThread) {
  // 8 threads times 20000 values gives 160000 items, each tagged with its producer and index.
  constexpr int PRODUCERS = 8;
  constexpr int PER_PRODUCER = 20000;
  asio::io_context io;
  auto [tx, rx] = make_channel<std::pair<int, int>>();

  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    // Each thread owns a copy of the sender. The channel closes once every thread has ended and
    // the original tx below is gone.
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
    // The loop ends on nullopt, which comes only after every producer's sender is gone and the
    // queue is drained.
    while (auto item = co_await rx.recv()) {
      on_own_thread = on_own_thread && std::this_thread::get_id() == consumer_thread;
      auto [p, i] = *item;
      // next[p] is the index expected from producer p; for example, after (3, 41) the next item
      // from producer 3 must be 42.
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
    // On an empty channel the timer wins and the recv is cancelled; the later recv shows that
    // nothing was lost.
    auto result = co_await (rx.recv() || expired_timer());
    co_return result.index();
  }());
  EXPECT_EQ(first, 1u) << "the timer wins on an empty channel";

  tx.send(7);
  EXPECT_EQ(run(io, rx.recv()), 7);
}

// The value arrives and wakes the recv, but the recv is cancelled before it resumes (its race
// was decided for the other side meanwhile): it must leave the value in the channel.
TEST(ChannelCancellation, RecvCancelledAfterItsWakeUpTakesNothing) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  asio::cancellation_signal cancel;
  std::exception_ptr error;
  std::optional<int> got;
  // The recv runs with a cancellation slot, and the handler records how it ended.
  asio::co_spawn(io, rx.recv(),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr e, std::optional<int> value) {
                                                error = e;
                                                got = value;
                                              }));
  io.poll();  // parked
  // Both on the loop's thread, as when the other side of a race completes.
  asio::post(io, [&] {
    tx.send(5);
    cancel.emit(asio::cancellation_type::terminal);
  });
  // The previous poll returned with nothing left to run, so the context is restarted before
  // polling again.
  io.restart();
  io.poll();

  // The recv ends in an error instead of the value, and 5 is still waiting in the channel.
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(rx.try_recv(), 5);
}

// A producer thread keeps sending while the consumer races every recv against a timer that
// has already expired: whichever side wins, every value arrives exactly once, in order. The
// consumer runs on a single-threaded context, and on a strand of a thread pool as the
// program's tasks do.
enum class ConsumerExecutor { io_context, pool_strand };

class RacedRecv : public ::testing::TestWithParam<ConsumerExecutor> {};

TEST_P(RacedRecv, UnderConcurrentSendsLosesNothing) {
  constexpr int COUNT = 20000;
  auto [tx, rx] = make_channel<int>();
  std::thread producer([sender = std::move(tx)] {
    for (int i = 0; i < COUNT; ++i) {
      sender.send(i);
      // Yielding every 64 sends lets the sends interleave with the consumer's races.
      if (i % 64 == 0) std::this_thread::yield();
    }
  });

  auto consume = [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      auto result = co_await (rx.recv() || expired_timer());
      // Index 1 is the timer. The recv it beat must have taken nothing, so the loop simply
      // receives again.
      if (result.index() == 1) continue;
      auto item = std::get<0>(result);
      // nullopt means the producer thread has ended, dropping its sender.
      if (!item) break;
      out.push_back(*item);
    }
    co_return out;
  };
  std::vector<int> received;
  if (GetParam() == ConsumerExecutor::io_context) {
    asio::io_context io;
    received = run(io, consume());
  } else {
    // Four pool threads sit behind one strand: the consumer may resume on any of them, but never
    // on two at once.
    asio::thread_pool pool(4);
    auto future = asio::co_spawn(asio::make_strand(pool), consume(), asio::use_future);
    // The test waits no longer than the hang guard.
    ASSERT_EQ(future.wait_for(testing::HANG_GUARD), std::future_status::ready);
    received = future.get();
  }
  producer.join();

  std::vector<int> expected(COUNT);
  for (int i = 0; i < COUNT; ++i)
    expected[i] = i;
  EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(Executors, RacedRecv,
                         ::testing::Values(ConsumerExecutor::io_context,
                                           ConsumerExecutor::pool_strand),
                         [](const ::testing::TestParamInfo<ConsumerExecutor>& info) {
                           // Names the instances after the executor kind.
                           return info.param == ConsumerExecutor::io_context ? "IoContext"
                                                                             : "PoolStrand";
                         });

}  // namespace
}  // namespace platform::async
