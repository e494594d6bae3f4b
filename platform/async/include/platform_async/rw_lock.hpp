// Asynchronous read-write lock for coroutines: many readers or one writer, granted FIFO.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace platform::async {

namespace detail {
class RwLockState;
}

// Waiters are served in arrival order: a waiting writer holds back every reader that comes
// after it, so writers are not starved. Guards release the lock when destroyed, from any
// thread; a waiter resumes on its own executor. A wait abandoned through Asio's cancellation
// (for instance the losing side of `a || b`) leaves the queue and takes nothing; a lock
// granted to a wait that lost the race anyway is released with the discarded guard.
//
// Not reentrant: a coroutine that holds a guard and asks again may wait forever.
class RwLock {
 public:
  class ReadGuard;
  class WriteGuard;

  RwLock();
  RwLock(RwLock&&) noexcept;
  RwLock& operator=(RwLock&&) noexcept;
  ~RwLock();

  boost::asio::awaitable<ReadGuard> lock_shared();
  boost::asio::awaitable<WriteGuard> lock();

  // Granted only when no one holds or waits for the lock in a conflicting way.
  std::optional<ReadGuard> try_lock_shared();
  std::optional<WriteGuard> try_lock();

 private:
  std::shared_ptr<detail::RwLockState> state_;  // shared with guards and parked waits
};

namespace detail {
// A held lock in one mode; releases on destruction.
class RwLockHold {
 public:
  RwLockHold() = default;
  RwLockHold(std::shared_ptr<RwLockState> state, bool exclusive) noexcept;
  RwLockHold(RwLockHold&& other) noexcept;
  RwLockHold& operator=(RwLockHold&& other) noexcept;
  ~RwLockHold();

  bool owns_lock() const noexcept { return state_ != nullptr; }
  void unlock() noexcept;

 private:
  std::shared_ptr<RwLockState> state_;
  bool exclusive_ = false;
};
}  // namespace detail

class RwLock::ReadGuard {
 public:
  ReadGuard() = default;
  ReadGuard(ReadGuard&&) noexcept = default;
  ReadGuard& operator=(ReadGuard&&) noexcept = default;

  bool owns_lock() const noexcept { return hold_.owns_lock(); }
  // Releases before destruction; a second call does nothing.
  void unlock() noexcept { hold_.unlock(); }

 private:
  friend class RwLock;
  explicit ReadGuard(detail::RwLockHold hold) noexcept : hold_(std::move(hold)) {}
  detail::RwLockHold hold_;
};

class RwLock::WriteGuard {
 public:
  WriteGuard() = default;
  WriteGuard(WriteGuard&&) noexcept = default;
  WriteGuard& operator=(WriteGuard&&) noexcept = default;

  bool owns_lock() const noexcept { return hold_.owns_lock(); }
  // Releases before destruction; a second call does nothing.
  void unlock() noexcept { hold_.unlock(); }

 private:
  friend class RwLock;
  explicit WriteGuard(detail::RwLockHold hold) noexcept : hold_(std::move(hold)) {}
  detail::RwLockHold hold_;
};

}  // namespace platform::async
