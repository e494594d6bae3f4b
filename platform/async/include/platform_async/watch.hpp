// Watched value: senders store a value, receivers read the latest and wait for changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform_async/detail/waiter.hpp"

namespace platform::async {

template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;

template <typename T>
struct Watch {
  WatchSender<T> sender;
  WatchReceiver<T> receiver;
};

// Creates a watched value holding `initial`, with one sender and one receiver. The receiver
// counts `initial` as seen.
template <typename T>
Watch<T> make_watch(T initial);

namespace detail {

template <typename T>
class WatchState final : public Notifier {
 public:
  explicit WatchState(T initial) : value_(std::move(initial)) {}

  bool send(T value) {
    std::vector<WaitList<>::Ptr> woken;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0) return false;
      std::swap(value_, value);  // the old value is destroyed outside the lock
      ++version_;
      woken = waiters_.take_all();
    }
    wake(std::move(woken));
    return true;
  }

  T value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  template <typename Test>
  bool changed_or(std::uint64_t seen, Test& test) const {
    std::lock_guard lock(mutex_);
    return version_ != seen || test(std::as_const(value_));
  }

  // Marks the latest send seen: true and its version, or false when there was none to see
  // and every sender is gone.
  bool take_change(std::uint64_t& seen, bool& closed) {
    std::lock_guard lock(mutex_);
    closed = false;
    if (version_ != seen) {
      seen = version_;
      return true;
    }
    closed = senders_ == 0;
    return false;
  }

  bool ready(std::uint64_t seen) const {
    std::lock_guard lock(mutex_);
    return ready_locked(seen);
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::vector<WaitList<>::Ptr> woken;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) {
        woken = waiters_.take_if([](const Waiter<>& waiter) { return waiter.tag != SENDS_ONLY; });
      }
    }
    wake(std::move(woken));
  }

  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    --receivers_;
  }

  template <typename CompletionToken>
  auto async_wait_ready(std::shared_ptr<WatchState> self, std::uint64_t seen,
                        CompletionToken&& token) {
    return async_park<>(
        std::move(self),
        [seen](WatchState& state, WaitList<>::Ptr waiter) {
          state.park_unless([&state, seen] { return state.ready_locked(seen); }, std::move(waiter));
        },
        std::forward<CompletionToken>(token));
  }

  // Only a send can make the test hold, so only a send wakes the waiter.
  template <typename Test, typename CompletionToken>
  auto async_wait_changed_or(std::shared_ptr<WatchState> self, std::uint64_t seen, Test test,
                             CompletionToken&& token) {
    return async_park<>(
        std::move(self),
        [seen, test = std::move(test)](WatchState& state, WaitList<>::Ptr waiter) mutable {
          waiter->tag = SENDS_ONLY;
          state.park_unless(
              [&] { return state.version_ != seen || test(std::as_const(state.value_)); },
              std::move(waiter));
        },
        std::forward<CompletionToken>(token));
  }

 private:
  // The tag of a waiter that the senders' end leaves parked.
  static constexpr unsigned SENDS_ONLY = 1;

  bool ready_locked(std::uint64_t seen) const { return version_ != seen || senders_ == 0; }

  T value_;
  std::uint64_t version_ = 0;
  std::size_t senders_ = 1;
  std::size_t receivers_ = 1;
};

}  // namespace detail

// Stores values for the receivers. Copies are further senders.
template <typename T>
class WatchSender {
 public:
  WatchSender(const WatchSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(const WatchSender& other) {
    if (this != &other) *this = WatchSender(other);
    return *this;
  }
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { reset(); }

  // Stores `value`; every send counts as a change, even of an equal value. False, and
  // nothing stored, when no receiver exists.
  bool send(T value) const { return state_ && state_->send(std::move(value)); }

 private:
  friend Watch<T> make_watch<T>(T);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (state_) std::exchange(state_, nullptr)->drop_sender();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// Reads the latest value and waits for sends it has not seen. A copy is a further receiver
// that starts with the same seen send.
//
// changed() and wait_ready() are cancellable through Asio's per-operation cancellation, and a
// cancelled changed() marks nothing seen, so a change raced against a timer is not lost (on a
// serialised executor, as for the channel).
template <typename T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    if (state_) state_->add_receiver();
  }
  WatchReceiver(WatchReceiver&& other) noexcept = default;
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) *this = WatchReceiver(other);
    return *this;
  }
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
    }
    return *this;
  }
  ~WatchReceiver() { reset(); }

  // The current value (a copy), whether seen or not.
  T borrow() const { return state_->value(); }

  // A send happened that this receiver has not marked seen.
  bool has_changed() const { return state_->version() != seen_; }

  // has_changed(), or `test` holds for the current value: one look under one lock, for a loop
  // that checks the value on every turn.
  template <typename Test>
  bool has_changed_or(Test test) const {
    return state_->changed_or(seen_, test);
  }

  // True at once if an unseen send exists, else on the next send; marks it seen. False when
  // there is nothing unseen and every sender is gone.
  boost::asio::awaitable<bool> changed() {
    auto state = state_;
    for (;;) {
      bool closed = false;
      if (state->take_change(seen_, closed)) co_return true;
      if (closed) co_return false;
      co_await state->async_wait_ready(state, seen_, boost::asio::use_awaitable);
      co_await detail::throw_if_cancelled();
    }
  }

  void mark_seen() { seen_ = state_->version(); }

  // changed() would complete at once: an unseen send exists or every sender is gone.
  bool ready() const { return state_->ready(seen_); }

  // Completes when ready() holds; marks nothing seen.
  boost::asio::awaitable<void> wait_ready() {
    auto state = state_;
    co_await state->async_wait_ready(state, seen_, boost::asio::use_awaitable);
  }

  // Completes when has_changed_or(test) holds; marks nothing seen. Unlike wait_ready() it does
  // not end when every sender is gone: only a send can end it then, so it waits until
  // cancelled.
  template <typename Test>
  boost::asio::awaitable<void> wait_changed_or(Test test) {
    auto state = state_;
    co_await state->async_wait_changed_or(state, seen_, std::move(test),
                                          boost::asio::use_awaitable);
  }

 private:
  friend Watch<T> make_watch<T>(T);
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (state_) std::exchange(state_, nullptr)->drop_receiver();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <typename T>
Watch<T> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return Watch<T>{WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace platform::async
