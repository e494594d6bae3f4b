/*
 * Implements an asynchronous reader-writer lock that grants in arrival order. A request is granted
 * at once only when no writer holds the lock and nobody is queued; otherwise it waits in a queue,
 * tagged shared or exclusive. Each release or cancellation regrants from the head of the queue
 * under the mutex, then completes the granted waiters after the mutex is dropped. A grant is a
 * RwLockHold that gives back its share when it is unlocked or destroyed. RwLock hands these holds
 * out through guards and tries the fast path before queueing.
 */
#include "platform_async/rw_lock.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "platform_async/detail/waiter.hpp"

namespace platform::async {
namespace detail {

namespace {
constexpr unsigned SHARED = 0;
constexpr unsigned EXCLUSIVE = 1;
}  // namespace

class RwLockState final : public std::enable_shared_from_this<RwLockState> {
 public:
  using List = WaitList<RwLockHold>;

  bool try_acquire(bool exclusive) {
    std::lock_guard lock(mutex_);
    return try_acquire_locked(exclusive);
  }

  void release(bool exclusive) {
    std::vector<List::Ptr> granted;
    {
      std::lock_guard lock(mutex_);
      if (exclusive) {
        writer_ = false;
      } else {
        --readers_;
      }
      granted = grant_locked();
    }
    hand_over(std::move(granted));
  }

  void cancel(Waiter<RwLockHold>& waiter) {
    std::vector<List::Ptr> granted;
    {
      std::lock_guard lock(mutex_);
      // If the waiter is no longer queued, for example because a grant already popped it, nothing
      // changes and that grant stands.
      if (!queue_.remove(waiter)) return;
      // A writer that leaves the head of the queue may have been holding back readers.
      granted = grant_locked();
    }
    waiter.complete(boost::asio::error::operation_aborted, RwLockHold());
    hand_over(std::move(granted));
  }

  template <typename CompletionToken>
  auto async_acquire(bool exclusive, CompletionToken&& token) {
    return async_park<RwLockHold>(
        shared_from_this(),
        [exclusive](RwLockState& state, List::Ptr waiter) {
          {
            std::lock_guard lock(state.mutex_);
            if (!state.try_acquire_locked(exclusive)) {
              // The tag records the mode, so grant_locked and hand_over can tell readers from
              // writers later.
              waiter->tag = exclusive ? EXCLUSIVE : SHARED;
              state.queue_.push_back(std::move(waiter));
              return;
            }
          }
          waiter->complete({}, RwLockHold(state.shared_from_this(), exclusive));
        },
        std::forward<CompletionToken>(token));
  }

 private:
  bool try_acquire_locked(bool exclusive) {
    // A non-empty queue blocks even a compatible reader, so a queued writer cannot be overtaken by
    // readers that keep arriving.
    if (writer_ || !queue_.empty()) return false;
    if (exclusive) {
      if (readers_ != 0) return false;
      writer_ = true;
    } else {
      ++readers_;
    }
    return true;
  }

  // Grants the head of the queue: one writer, or every reader up to the next writer.
  std::vector<List::Ptr> grant_locked() {
    std::vector<List::Ptr> granted;
    // Example: two readers hold the lock and the queue is [writer, reader]. The first release
    // leaves readers_ at 1, so the writer stays at the head and nothing is granted. The second
    // release brings readers_ to 0, so the writer is granted, and the loop stops because writer_
    // is now set.
    while (!queue_.empty() && !writer_) {
      if (queue_.front().tag == EXCLUSIVE) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      granted.push_back(queue_.pop_front());
    }
    return granted;
  }

  // Outside the mutex: the holds are built here so that no release can run under it.
  void hand_over(std::vector<List::Ptr> granted) {
    for (auto& waiter : granted) {
      waiter->complete({}, RwLockHold(shared_from_this(), waiter->tag == EXCLUSIVE));
    }
  }

  std::mutex mutex_;
  // readers_ counts shared holds and writer_ marks an exclusive one; every grant path checks the
  // other, so the two are never set together.
  std::size_t readers_ = 0;
  bool writer_ = false;
  List queue_;
};

RwLockHold::RwLockHold(std::shared_ptr<RwLockState> state, bool exclusive) noexcept
    : state_(std::move(state)), exclusive_(exclusive) {}

// The moved-from hold is left empty, so only one of the two holds releases the lock.
RwLockHold::RwLockHold(RwLockHold&& other) noexcept
    : state_(std::move(other.state_)), exclusive_(other.exclusive_) {}

RwLockHold& RwLockHold::operator=(RwLockHold&& other) noexcept {
  // Self-assignment is skipped so that the hold is not released and then lost.
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

RwLockHold::~RwLockHold() {
  unlock();
}

void RwLockHold::unlock() noexcept {
  // The exchange empties the hold before release runs, so a second unlock or the destructor does
  // nothing.
  if (state_) std::exchange(state_, nullptr)->release(exclusive_);
}

}  // namespace detail

RwLock::RwLock() : state_(std::make_shared<detail::RwLockState>()) {}
RwLock::RwLock(RwLock&&) noexcept = default;
RwLock& RwLock::operator=(RwLock&&) noexcept = default;
RwLock::~RwLock() = default;

boost::asio::awaitable<RwLock::ReadGuard> RwLock::lock_shared() {
  if (auto guard = try_lock_shared()) co_return std::move(*guard);
  // The local copy keeps the state alive across the suspension, even if this RwLock is moved from
  // meanwhile.
  auto state = state_;
  co_return ReadGuard(co_await state->async_acquire(false, boost::asio::use_awaitable));
}

boost::asio::awaitable<RwLock::WriteGuard> RwLock::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  auto state = state_;
  co_return WriteGuard(co_await state->async_acquire(true, boost::asio::use_awaitable));
}

std::optional<RwLock::ReadGuard> RwLock::try_lock_shared() {
  if (!state_->try_acquire(false)) return std::nullopt;
  return ReadGuard(detail::RwLockHold(state_, false));
}

std::optional<RwLock::WriteGuard> RwLock::try_lock() {
  if (!state_->try_acquire(true)) return std::nullopt;
  return WriteGuard(detail::RwLockHold(state_, true));
}

}  // namespace platform::async
