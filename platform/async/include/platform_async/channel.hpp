// Unbounded multi-producer, single-consumer FIFO channel between threads and tasks.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform_async/detail/waiter.hpp"

namespace platform::async {

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// Creates a channel with one sender and its only receiver.
template <typename T>
Channel<T> make_channel();

namespace detail {

template <typename T>
class ChannelState final : public Notifier {
 public:
  bool send(T value) {
    std::vector<WaitList<>::Ptr> woken;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return false;
      queue_.push_back(std::move(value));
      woken = waiters_.take_all();
    }
    wake(std::move(woken));
    return true;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::vector<WaitList<>::Ptr> woken;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) woken = waiters_.take_all();
    }
    wake(std::move(woken));
  }

  void drop_receiver() {
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(queue_);
  }

  enum class Poll { value, empty, closed };

  // Moves the next value into `out` when there is one.
  Poll poll(std::optional<T>& out) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      return Poll::value;
    }
    return senders_ == 0 ? Poll::closed : Poll::empty;
  }

  bool ready() const {
    std::lock_guard lock(mutex_);
    return ready_locked();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && senders_ == 0;
  }

  template <typename CompletionToken>
  auto async_wait_ready(std::shared_ptr<ChannelState> self, CompletionToken&& token) {
    return async_park<>(
        std::move(self),
        [](ChannelState& state, WaitList<>::Ptr waiter) {
          state.park_unless([&state] { return state.ready_locked(); }, std::move(waiter));
        },
        std::forward<CompletionToken>(token));
  }

 private:
  bool ready_locked() const { return !queue_.empty() || senders_ == 0; }

  std::deque<T> queue_;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
};

}  // namespace detail

// A producer's end. Copies are further producers; the channel closes when the last is gone.
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value` without waiting. False (and the value dropped) when the receiver is gone.
  bool send(T value) const { return state_ && state_->send(std::move(value)); }

 private:
  friend Channel<T> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (state_) std::exchange(state_, nullptr)->drop_sender();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one consumer's end. Values come out in the order they were sent; "closed" comes only
// after every queued value has been taken.
//
// Every wait is cancellable through Asio's per-operation cancellation and a cancelled wait
// takes nothing, so `co_await (rx.recv() || timer.async_wait(use_awaitable))` loses no value
// when the timer wins. That holds when the racing coroutine runs on a serialised executor
// (an io_context run by one thread, or a strand), which Asio's cancellation requires anyway.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next value, or nullopt once every sender is gone and the queue is drained.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    for (;;) {
      std::optional<T> value;
      if (state->poll(value) != detail::ChannelState<T>::Poll::empty) co_return value;
      co_await state->async_wait_ready(state, boost::asio::use_awaitable);
      co_await detail::throw_if_cancelled();
    }
  }

  // The next value if one is queued; nullopt when empty or closed (see is_closed).
  std::optional<T> try_recv() {
    std::optional<T> value;
    state_->poll(value);
    return value;
  }

  // A value is queued or the channel is closed: recv() would complete at once.
  bool ready() const { return state_->ready(); }

  // Every sender is gone and every value has been taken.
  bool is_closed() const { return state_->closed(); }

  // Completes when ready() holds; takes nothing.
  boost::asio::awaitable<void> wait_ready() {
    auto state = state_;
    co_await state->async_wait_ready(state, boost::asio::use_awaitable);
  }

 private:
  friend Channel<T> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void reset() {
    if (state_) std::exchange(state_, nullptr)->drop_receiver();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
Channel<T> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform::async
