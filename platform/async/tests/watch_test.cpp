/*
 * Tests the watch channel made by make_watch. Senders and receivers are copyable handles to one
 * shared latest value, and each receiver copy tracks for itself whether it has seen the latest
 * send. borrow() reads the value without marking anything. changed() waits for an unseen send,
 * marks it seen and answers true, or answers false once every sender is gone and nothing is
 * unseen. send() answers false once no receiver is left. The cancellation tests check that a
 * changed() that loses a race or is cancelled after waking leaves the send unseen.
 */
#include "platform_async/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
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
#include <boost/asio/use_awaitable.hpp>

#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::run;

asio::awaitable<void> expired_timer() {
  // A zero timer completes on the loop's first turn, so it wins any race against a wait that
  // cannot finish yet.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(0));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(Watch, BorrowShowsTheLatestValueAndTheInitialOneIsSeen) {
  auto [tx, rx] = make_watch<int>(1);
  EXPECT_EQ(rx.borrow(), 1);
  // The initial value counts as already seen, so the receiver is not ready.
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(rx.ready());

  EXPECT_TRUE(tx.send(2));
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(rx.borrow(), 3);
  // borrow shows 3, the latest of two sends, and still leaves them unseen.
  EXPECT_TRUE(rx.has_changed()) << "borrow marks nothing seen";
  rx.mark_seen();
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, EverySendCountsAsAChangeEvenOfAnEqualValue) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  // Sending the value the watch already holds still succeeds and still counts as a change.
  EXPECT_TRUE(tx.send(false));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(run(io, rx.changed()));
  EXPECT_FALSE(rx.has_changed()) << "changed() marks the send seen";

  // Two sends before a look are one change.
  tx.send(false);
  // After two sends, one changed() call marks both seen, and a second call would wait.
  tx.send(false);
  EXPECT_TRUE(run(io, rx.changed()));
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(rx.borrow());
}

TEST(Watch, ChangedWakesOnASendFromAnotherThread) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  std::thread sender;
  auto result = run(io, [&]() -> asio::awaitable<bool> {
    // The thread may send before or after changed() parks. Either way changed() must answer true.
    sender = std::thread([&] { tx.send(true); });
    co_return co_await rx.changed();
  }());
  sender.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(rx.borrow());
}

TEST(Watch, ChangedReportsFalseOnceEverySenderIsGone) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  // The copy keeps the channel open after tx itself is gone.
  auto copy = std::make_unique<WatchSender<bool>>(tx);
  copy->send(true);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(run(io, rx.changed())) << "an unseen send comes before the close";

  // The last sender (a copy) goes while changed() waits.
  std::thread dropper;
  auto result = run(io, [&]() -> asio::awaitable<bool> {
    // Dropping the last sender while changed() waits must wake it with false.
    dropper = std::thread([&] { copy.reset(); });
    co_return co_await rx.changed();
  }());
  dropper.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(rx.ready()) << "a closed watch is ready: changed() answers at once";
  EXPECT_FALSE(run(io, rx.changed()));
  EXPECT_TRUE(rx.borrow()) << "the last value stays readable";
}

TEST(Watch, SendFailsWithoutAReceiver) {
  auto [tx, rx] = make_watch<int>(0);
  auto copy = std::make_unique<WatchReceiver<int>>(rx);
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.send(1)) << "a copy of the receiver is still there";
  copy.reset();
  // With no receiver left, the send reports failure.
  EXPECT_FALSE(tx.send(2));
}

TEST(Watch, ReceiverCopiesTrackWhatEachHasSeen) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  tx.send(1);
  // The copy takes over rx's seen state. From here on the two track what they have seen
  // separately.
  WatchReceiver<int> copy = rx;
  EXPECT_TRUE(copy.has_changed()) << "a copy starts with the same seen send";
  rx.mark_seen();
  EXPECT_TRUE(copy.has_changed());
  // Marks the copy only. rx was marked on its own above.
  EXPECT_TRUE(run(io, copy.changed()));
  EXPECT_FALSE(copy.has_changed());
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, WaitReadyMarksNothingSeen) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  tx.send(5);
  // wait_ready completes because of the unseen send, but does not mark it.
  run(io, rx.wait_ready());
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(run(io, rx.changed()));
}

// Two waits parked side by side when the last sender goes: wait_ready() ends, while
// wait_changed_or(), which only a send could satisfy, stays parked until cancelled.
TEST(Watch, TheSendersEndEndsWaitReadyButNotWaitChangedOr) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  bool ready_ended = false;
  std::exception_ptr changed_end;
  bool changed_ended = false;
  asio::cancellation_signal cancel;
  asio::co_spawn(io, rx.wait_ready(), [&](std::exception_ptr) { ready_ended = true; });
  // The predicate is true only for true. The value stays false, so only a send can finish this
  // wait.
  asio::co_spawn(io, rx.wait_changed_or([](bool value) { return value; }),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   changed_end = e;
                   changed_ended = true;
                 }));
  io.poll();  // both parked
  // There is no unseen send, and the predicate rejects the current value false.
  EXPECT_FALSE(rx.has_changed_or([](bool value) { return value; }));

  { auto gone = std::move(tx); }
  io.restart();
  io.poll();
  EXPECT_TRUE(ready_ended);
  // The senders' end does not satisfy wait_changed_or, which stays parked.
  EXPECT_FALSE(changed_ended);

  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  EXPECT_TRUE(changed_ended);
  // The cancellation delivers an exception to the completion handler.
  EXPECT_NE(changed_end, nullptr) << "ended by the cancellation";
}

TEST(WatchCancellation, ChangedThatLosesARaceMarksNothingSeen) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  auto winner = run(io, [&]() -> asio::awaitable<std::size_t> {
    co_return (co_await (rx.changed() || expired_timer())).index();
  }());
  // The timer won, and the cancelled changed() marked nothing seen.
  EXPECT_EQ(winner, 1u);

  tx.send(true);
  EXPECT_TRUE(rx.has_changed());
  // A later send is reported as a fresh change.
  EXPECT_TRUE(run(io, rx.changed()));
}

// The send wakes changed(), but changed() is cancelled before it resumes: the send stays
// unseen.
TEST(WatchCancellation, ChangedCancelledAfterItsWakeUpMarksNothingSeen) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  asio::cancellation_signal cancel;
  std::exception_ptr error;
  asio::co_spawn(
      io, rx.changed(),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool) { error = e; }));
  io.poll();  // parked
  // Both on the loop's thread, as when the other side of a race completes.
  asio::post(io, [&] {
    // send wakes the parked changed(), and the cancellation in the same handler lands before it
    // resumes.
    tx.send(true);
    cancel.emit(asio::cancellation_type::terminal);
  });
  io.restart();
  io.poll();

  EXPECT_NE(error, nullptr);
  ASSERT_TRUE(rx.has_changed());
  EXPECT_TRUE(run(io, rx.changed()));
}

// Sends from another thread while every changed() is raced against an expired timer: the
// last send is never left unseen by a lost race, so the receiver ends having seen it.
TEST(WatchCancellation, RacedChangedUnderConcurrentSendsMissesNoChange) {
  // The thread sends 0 to 19999 and yields every 64 sends, so sends interleave with races the loop
  // wins and loses.
  constexpr int COUNT = 20000;
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(-1);
  // tx is moved into the thread, so the last sender ends with the thread, and changed() eventually
  // answers false.
  std::thread sender([tx = std::move(tx)] {
    for (int i = 0; i < COUNT; ++i) {
      tx.send(i);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });

  auto last = run(io, [&]() -> asio::awaitable<int> {
    int seen = -1;
    for (;;) {
      auto result = co_await (rx.changed() || expired_timer());
      // The timer won. The change that may be pending is still unseen, so the next changed() picks
      // it up.
      if (result.index() == 1) continue;
      if (!std::get<0>(result)) break;  // every sender gone and nothing unseen
      const int value = rx.borrow();
      // Values are sent in increasing order, so a borrowed value never goes below the previous
      // one.
      EXPECT_GE(value, seen) << "values only move forward";
      seen = value;
    }
    co_return seen;
  }());
  sender.join();
  // The last send, 19999, must be seen before changed() reports the close.
  EXPECT_EQ(last, COUNT - 1);
}

}  // namespace
}  // namespace platform::async
