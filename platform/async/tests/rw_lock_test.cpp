/*
 * Tests RwLock, an awaitable reader-writer lock. The RwLockOrder fixture spawns coroutines on one
 * io_context. Each takes the lock, appends its name to log_ and parks its guard in held_, so the
 * test decides when each holder lets go. settle() runs only the handlers that are ready, so the
 * log shows exactly who holds the lock at each step. Later tests drive the lock directly to check
 * a release from another thread, a cancelled wait, a grant that meets a cancellation, and
 * exclusion across a thread pool.
 */
#include "platform_async/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "run.hpp"

namespace platform::async {
namespace {

namespace asio = boost::asio;
using testing::run;

// Coroutines that take the lock, note it in `log` and keep their guard in a slot of the
// fixture, so the test decides when each one lets go.
class RwLockOrder : public ::testing::Test {
 protected:
  void reader(std::string name) {
    // The coroutine is only queued here. It runs, and may park on the lock, at the next settle().
    asio::co_spawn(io_, take_shared(std::move(name)), asio::detached);
  }
  void writer(std::string name) { asio::co_spawn(io_, take(std::move(name)), asio::detached); }

  // The log after every ready coroutine has run.
  std::vector<std::string> settle() {
    // A poll that ran out of work leaves the io_context stopped, and a later poll would then
    // return at once, so it must be restarted first.
    io_.restart();
    // poll never blocks: coroutines still parked on the lock stay parked, and settle returns.
    io_.poll();
    return log_;
  }

  // Replacing the slot with monostate destroys the guard and releases the lock. at() throws
  // std::out_of_range for a name that never got the lock.
  void release(const std::string& name) { held_.at(name) = std::monostate{}; }

  asio::io_context io_;
  RwLock lock_;
  std::vector<std::string> log_;
  // Keyed by coroutine name. A slot holds the guard of whichever kind was taken, or monostate once
  // released.
  std::map<std::string, std::variant<std::monostate, RwLock::ReadGuard, RwLock::WriteGuard>> held_;

 private:
  asio::awaitable<void> take_shared(std::string name) {
    auto guard = co_await lock_.lock_shared();
    log_.push_back(name);
    // Storing the guard keeps the lock held after the coroutine has finished.
    held_[name] = std::move(guard);
  }
  asio::awaitable<void> take(std::string name) {
    auto guard = co_await lock_.lock();
    log_.push_back(name);
    held_[name] = std::move(guard);
  }
};

using Log = std::vector<std::string>;

TEST_F(RwLockOrder, ReadersShare) {
  reader("r1");
  reader("r2");
  EXPECT_EQ(settle(), (Log{"r1", "r2"}));
  EXPECT_TRUE(lock_.try_lock_shared().has_value());
  // A writer cannot get in while the two readers hold the lock.
  EXPECT_FALSE(lock_.try_lock().has_value());
}

TEST_F(RwLockOrder, WriterExcludesEveryone) {
  writer("w1");
  reader("r1");
  writer("w2");
  // Only w1 runs. r1 and w2 are queued behind it in that order.
  EXPECT_EQ(settle(), (Log{"w1"}));
  EXPECT_FALSE(lock_.try_lock_shared().has_value());
  EXPECT_FALSE(lock_.try_lock().has_value());

  release("w1");
  // w2 does not join r1 even though it arrived while w1 held the lock.
  EXPECT_EQ(settle(), (Log{"w1", "r1"})) << "waiters are served in arrival order";
  release("r1");
  EXPECT_EQ(settle(), (Log{"w1", "r1", "w2"}));
  release("w2");
  EXPECT_TRUE(lock_.try_lock().has_value());
}

TEST_F(RwLockOrder, WaitingWriterHoldsBackLaterReaders) {
  reader("r1");
  writer("w");
  reader("r2");
  reader("r3");
  writer("w2");
  EXPECT_EQ(settle(), (Log{"r1"}));
  // Only r1 holds the lock, yet a fresh shared try fails because writer w is queued.
  EXPECT_FALSE(lock_.try_lock_shared().has_value()) << "a waiting writer blocks new readers";

  release("r1");
  EXPECT_EQ(settle(), (Log{"r1", "w"}));
  release("w");
  // w2 queued behind r2 and r3, so it is not admitted with them.
  EXPECT_EQ(settle(), (Log{"r1", "w", "r2", "r3"})) << "the readers in a row go in together";
  release("r2");
  // r3 still holds the lock, so w2 keeps waiting.
  EXPECT_EQ(settle(), (Log{"r1", "w", "r2", "r3"}));
  release("r3");
  EXPECT_EQ(settle(), (Log{"r1", "w", "r2", "r3", "w2"}));
}

TEST_F(RwLockOrder, GuardsUnlockEarlyAndMove) {
  auto guard = lock_.try_lock();
  ASSERT_TRUE(guard.has_value());
  RwLock::WriteGuard moved = std::move(*guard);
  // The optional still holds a value, but the moved-from guard owns nothing.
  EXPECT_FALSE(guard->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  reader("r1");
  // The moved guard still holds the write lock, so r1 stays parked.
  EXPECT_EQ(settle(), Log{});
  moved.unlock();
  // A second unlock on a guard that no longer owns the lock is expected to do nothing.
  moved.unlock();
  EXPECT_FALSE(moved.owns_lock());
  EXPECT_EQ(settle(), (Log{"r1"}));
}

TEST(RwLock, GuardReleasedOnAnotherThreadWakesTheWaiterOnItsOwnThread) {
  asio::io_context io;
  RwLock lock;
  auto held = lock.try_lock_shared();
  ASSERT_TRUE(held.has_value());

  const auto io_thread = std::this_thread::get_id();
  std::thread releaser;
  auto resumed_on = run(io, [&]() -> asio::awaitable<std::thread::id> {
    // The read guard is moved into the thread and destroyed there by assigning an empty guard.
    releaser = std::thread([guard = std::move(*held)]() mutable { guard = {}; });
    auto write = co_await lock.lock();
    // The test expects this id to equal io_thread, not the releaser's thread.
    co_return std::this_thread::get_id();
  }());
  // The releaser is started inside the coroutine, so it can only be joined after run returns.
  releaser.join();
  EXPECT_EQ(resumed_on, io_thread);
}

TEST(RwLock, CancelledWaitLeavesTheQueueAndUnblocksReadersBehindIt) {
  asio::io_context io;
  RwLock lock;
  auto first = lock.try_lock_shared();
  ASSERT_TRUE(first.has_value());

  asio::cancellation_signal cancel_writer;
  bool writer_aborted = false;
  // The writer queues behind the held read guard. Its handler records whether the completion
  // carried an exception.
  asio::co_spawn(io, lock.lock(),
                 asio::bind_cancellation_slot(cancel_writer.slot(),
                                              [&](std::exception_ptr error, RwLock::WriteGuard) {
                                                writer_aborted = error != nullptr;
                                              }));
  std::optional<RwLock::ReadGuard> second;
  asio::co_spawn(io, lock.lock_shared(),
                 [&](std::exception_ptr, RwLock::ReadGuard guard) { second = std::move(guard); });
  io.poll();
  EXPECT_FALSE(second.has_value()) << "the reader queues behind the waiting writer";

  // Terminal cancellation removes the writer from the queue, and the reader behind it is then
  // granted.
  cancel_writer.emit(asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  EXPECT_TRUE(writer_aborted);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->owns_lock());
  // This succeeds only if no writer is left waiting.
  EXPECT_TRUE(lock.try_lock_shared().has_value()) << "no writer is left waiting";
}

// The lock is handed to a waiting writer just as its wait is cancelled: the caller that
// gave up drops the guard it got anyway, and that frees the lock.
TEST(RwLock, GrantThatMeetsACancellationIsReleasedWithTheDroppedGuard) {
  asio::io_context io;
  RwLock lock;
  auto reader = lock.try_lock_shared();
  ASSERT_TRUE(reader.has_value());

  asio::cancellation_signal cancel;
  bool completed = false;
  asio::co_spawn(
      io, lock.lock(),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, RwLock::WriteGuard) {
        completed = true;  // the guard is dropped here
      }));
  io.poll();  // parked behind the reader
  // In one handler, the unlock hands the lock to the parked writer, and the cancellation is
  // emitted before the writer can resume.
  asio::post(io, [&] {
    reader->unlock();
    cancel.emit(asio::cancellation_type::terminal);
  });
  io.restart();
  io.poll();

  EXPECT_TRUE(completed);
  // The guard dropped in the completion handler has freed the lock, so a writer can take it again.
  EXPECT_TRUE(lock.try_lock().has_value());
}

// Many coroutines on a multi-threaded pool: writers alone, readers among readers only.
TEST(RwLock, ExcludesAcrossPoolThreads) {
  constexpr int TASKS = 32;
  constexpr int ROUNDS = 300;
  // There are 32 coroutines on 4 threads, so lock grants and releases cross threads.
  asio::thread_pool pool(4);
  RwLock lock;
  std::atomic<int> readers = 0;
  std::atomic<int> writers = 0;
  std::atomic<bool> broken = false;
  long counter = 0;

  for (int task = 0; task < TASKS; ++task) {
    asio::co_spawn(
        pool,
        [&, task]() -> asio::awaitable<void> {
          for (int round = 0; round < ROUNDS; ++round) {
            // The task and round decide the role. For each of tasks 0, 1 and 2, exactly 100 of the
            // 300 rounds satisfy it (for task 0: rounds 0, 3, …, 297).
            if ((task + round) % 3 == 0) {
              auto guard = co_await lock.lock();
              // fetch_add returns the previous count, so a nonzero result means another writer was
              // inside. Any reader count means a reader overlapped.
              if (writers.fetch_add(1) != 0 || readers.load() != 0) broken = true;
              // counter is a plain long touched only under the write lock. Overlapping writers
              // could lose increments, which the final count check would show.
              ++counter;
              writers.fetch_sub(1);
            } else {
              auto guard = co_await lock.lock_shared();
              // The reader registers itself before checking, so a writer entering meanwhile sees
              // readers != 0.
              readers.fetch_add(1);
              if (writers.load() != 0) broken = true;
              readers.fetch_sub(1);
            }
          }
        },
        asio::detached);
  }
  // join waits until every coroutine has run out of work.
  pool.join();

  long expected = 0;
  // This recomputes the writer rounds: 100 per task, 3200 in all.
  for (int task = 0; task < TASKS; ++task) {
    for (int round = 0; round < ROUNDS; ++round)
      expected += (task + round) % 3 == 0;
  }
  EXPECT_FALSE(broken);
  EXPECT_EQ(counter, expected);
}

}  // namespace
}  // namespace platform::async
