/*
 * Tests run_lookup, which hands a call to a lookup thread that serves calls one at a time, and
 * connect, which waits on such a lookup. HeldCall imitates a name lookup that never answers: its
 * call blocks the thread until let_go. Hold is the state that the test and the blocked call share.
 * The tests check four things: cancelling ends the caller's wait at once and drops the late
 * answer; destroying the io_context does not wait for a call under way; a call cancelled before
 * its turn never runs; and a cancelled connect ends while its lookup is held.
 */
#include "resolve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "orlenta_hang_guard/hang_guard.hpp"
#include "platform_websocket/connection.hpp"

namespace platform::websocket::detail {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Upper bound on every wait here, so that a run that would hang fails instead.
const auto HANG_GUARD = orlenta::test_support::scaled(10s);

// The answer of answering calls, distinct from the empty Endpoints a HeldCall returns, so the two
// can be told apart.
const Endpoints SOME_ADDRESS = {{asio::ip::make_address("127.0.0.1"), 80}};

// A call that holds the lookup thread as a name lookup that gets no answer does, until it is
// let go. Each test lets its calls go at its end at the latest, so that no test leaves the
// thread held for the next one.
class HeldCall {
 public:
  // Shared through shared_ptr by the HeldCall and every call it made, so a call still blocked on
  // the lookup thread keeps it alive after the test ends. All three flags are guarded by mutex;
  // changed is notified when started or let_go becomes true.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool let_go = false;
    bool returned = false;

    // Read under the lock because the lookup thread writes returned.
    bool done() {
      std::lock_guard lock(mutex);
      return returned;
    }
  };

  HeldCall() = default;
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  // Lets go on destruction, so an early assertion failure cannot leave the lookup thread held.
  ~HeldCall() { let_go(); }

  // on_start runs on the lookup thread as the call begins.
  std::function<LookupResult()> call(std::function<void()> on_start = {}) const {
    // Captures the Hold, not this, because the call may still run after the HeldCall is gone.
    return [hold = hold_, on_start = std::move(on_start)] {
      std::unique_lock lock(hold->mutex);
      hold->started = true;
      hold->changed.notify_all();
      // on_start runs with the mutex held, so it must not call let_go or wait_started, which would
      // deadlock; the tests only post work from it.
      if (on_start) on_start();
      // The lock is released while waiting. A spurious wake-up rechecks let_go and waits again.
      hold->changed.wait(lock, [&] { return hold->let_go; });
      hold->returned = true;
      return LookupResult(Endpoints{});
    };
  }

  // False when HANG_GUARD ran out before the call began.
  bool wait_started() const {
    std::unique_lock lock(hold_->mutex);
    return hold_->changed.wait_for(lock, HANG_GUARD, [&] { return hold_->started; });
  }

  // Calling this twice is harmless, since the flag only ever turns true.
  void let_go() const {
    {
      std::lock_guard lock(hold_->mutex);
      hold_->let_go = true;
    }
    // Notifies after releasing the lock, so the woken call can take it at once.
    hold_->changed.notify_all();
  }

  const std::shared_ptr<Hold>& hold() const { return hold_; }

 private:
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

std::function<LookupResult()> answering(Endpoints endpoints) {
  return [endpoints] { return LookupResult(endpoints); };
}

// Runs one more call on a context of its own and gives its answer. The thread serves calls in
// turn, so it comes after every earlier call has ended.
LookupResult next_answer() {
  asio::io_context io;
  auto answer = asio::co_spawn(io, run_lookup(answering(SOME_ADDRESS), {}), asio::use_future);
  // Nothing else is queued on io, so run_for returns as soon as the lookup answers, or after
  // HANG_GUARD.
  io.run_for(HANG_GUARD);
  // Not ready means the thread is still busy with an earlier call. This returns an Io error so
  // that the caller's comparison fails instead of blocking on get.
  if (answer.wait_for(0s) != std::future_status::ready) {
    return std::unexpected(Error(ErrorKind::Io, "no answer"));
  }
  return answer.get();
}

TEST(LookupTest, AbandonedCallEndsTheWaitAtOnceAndItsLateAnswerIsDropped) {
  asio::io_context io;
  asio::cancellation_signal abandon;
  std::vector<LookupResult> answers;
  HeldCall held;
  // The abandon is posted from the lookup thread once the call has started, so it surely arrives
  // while the lookup is under way.
  asio::co_spawn(io,
                 run_lookup(held.call([&] {
                   asio::post(io, [&] { abandon.emit(asio::cancellation_type::terminal); });
                 }),
                            abandon.slot()),
                 [&](std::exception_ptr, LookupResult answer) { answers.push_back(answer); });

  io.run_for(HANG_GUARD);
  // io stopping within run_for shows that no outstanding work remains after the abandon.
  EXPECT_TRUE(io.stopped()) << "the abandoned call still counts as work";
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0]);
  EXPECT_EQ(answers[0].error().kind(), ErrorKind::Cancelled);
  // Cancelling ended only the caller's wait; the call itself is still blocked.
  EXPECT_FALSE(held.hold()->done());

  held.let_go();
  // next_answer can only be ready after the held call has returned, so by now its late answer
  // exists.
  EXPECT_EQ(next_answer(), LookupResult(SOME_ADDRESS));
  // restart is required before io runs again after stopping. Any late completion posted to io
  // would now run and add a second answer.
  io.restart();
  io.run_for(100ms);
  EXPECT_EQ(answers.size(), 1u) << "the late answer reached the caller";
}

TEST(LookupTest, ShutdownOfTheContextDoesNotWaitForACallUnderWay) {
  HeldCall held;
  bool resumed = false;
  // Owned through unique_ptr so another thread can destroy it while the call is held.
  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(
      *io,
      [&]() -> asio::awaitable<void> {
        (void)co_await run_lookup(held.call(), {});
        resumed = true;
      },
      asio::detached);
  // poll starts the coroutine and hands the call over without waiting for an answer.
  io->poll();
  ASSERT_TRUE(held.wait_started());

  std::promise<void> destroyed;
  // Destroys io on its own thread, so a blocking shutdown shows as a timeout instead of hanging
  // the test.
  std::thread destroyer([&] {
    io.reset();
    destroyed.set_value();
  });
  const auto gone = destroyed.get_future().wait_for(HANG_GUARD);
  // Let go whatever the wait's outcome, so the destroyer thread can finish and be joined.
  held.let_go();
  destroyer.join();
  EXPECT_EQ(gone, std::future_status::ready) << "the shutdown waited for the call";
  EXPECT_FALSE(resumed);
  // The call's answer finds its context gone and is dropped; the thread serves on.
  EXPECT_EQ(next_answer(), LookupResult(SOME_ADDRESS));
}

TEST(LookupTest, CallsRunOneAtATimeAndOneAbandonedBeforeItsTurnNeverRuns) {
  asio::io_context io;
  asio::cancellation_signal abandon_second;
  std::vector<LookupResult> first;
  std::vector<LookupResult> second;
  std::vector<LookupResult> third;
  bool first_held_at_second_answer = false;
  // Written on the lookup thread and read here, hence atomic; held through shared_ptr because the
  // calls capture copies.
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  auto first_done_when_third_ran = std::make_shared<std::atomic<bool>>(false);
  HeldCall held;

  auto queue_behind_first = [&] {
    asio::co_spawn(io,
                   run_lookup(
                       [second_ran] {
                         *second_ran = true;
                         return LookupResult(SOME_ADDRESS);
                       },
                       abandon_second.slot()),
                   [&](std::exception_ptr, LookupResult answer) {
                     second.push_back(answer);
                     // Notes whether the first call was still blocked when the second's
                     // cancellation arrived, then lets it go so the third can run.
                     first_held_at_second_answer = !held.hold()->done();
                     held.let_go();
                   });
    asio::co_spawn(io,
                   run_lookup(
                       [hold = held.hold(), first_done_when_third_ran] {
                         *first_done_when_third_ran = hold->done();
                         return LookupResult(SOME_ADDRESS);
                       },
                       {}),
                   [&](std::exception_ptr, LookupResult answer) { third.push_back(answer); });
    // Runs after both calls were handed over: co_spawn posts each start before this.
    asio::post(io, [&] { abandon_second.emit(asio::cancellation_type::terminal); });
  };
  // The first call blocks the thread. Its on_start queues the other two only after it has begun,
  // so both wait behind it.
  asio::co_spawn(io, run_lookup(held.call([&] { asio::post(io, queue_behind_first); }), {}),
                 [&](std::exception_ptr, LookupResult answer) { first.push_back(answer); });

  io.run_for(HANG_GUARD);
  EXPECT_TRUE(io.stopped());
  ASSERT_EQ(second.size(), 1u);
  ASSERT_FALSE(second[0]);
  EXPECT_EQ(second[0].error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(first_held_at_second_answer) << "the abandon waited for the held call";
  // The first call ended with HeldCall's empty answer, not as cancelled.
  EXPECT_EQ(first, std::vector{LookupResult(Endpoints{})});
  EXPECT_EQ(third, std::vector{LookupResult(SOME_ADDRESS)});
  EXPECT_TRUE(*first_done_when_third_ran) << "two calls ran at the same time";
  // The second call was cancelled while still queued, so its function never ran.
  EXPECT_FALSE(*second_ran);
}

TEST(LookupTest, ConnectCancelledWhileItsLookupGetsNoAnswerEndsAtOnce) {
  // The held call keeps the connect's lookup waiting, as a name server that never answers.
  HeldCall held;
  // A separate context whose held call occupies the lookup thread. Because calls run in turn, the
  // connect's lookup queues behind it and gets no answer.
  asio::io_context holder;
  asio::co_spawn(holder, run_lookup(held.call(), {}), asio::detached);
  holder.poll();
  ASSERT_TRUE(held.wait_started());

  asio::io_context io;

  asio::cancellation_signal cancel;
  std::vector<std::expected<Connection, Error>> results;
  asio::co_spawn(
      io, connect("ws://127.0.0.1:1/api/ws/alerts"),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr, std::expected<Connection, Error> result) {
            results.push_back(std::move(result));
          }));
  io.poll();  // up to the lookup, which is all the connect can do without an answer
  ASSERT_TRUE(results.empty());
  // Terminal cancellation reaches connect through the slot bound to its completion handler.
  cancel.emit(asio::cancellation_type::terminal);

  io.run_for(HANG_GUARD);
  EXPECT_TRUE(io.stopped()) << "the connect still waits";
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().kind(), ErrorKind::Cancelled) << results[0].error().text();
  // The holder's call is still blocked. holder is destroyed before held lets the call go, and the
  // shutdown test shows that this does not wait.
  EXPECT_FALSE(held.hold()->done());
}

}  // namespace
}  // namespace platform::websocket::detail
