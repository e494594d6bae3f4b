// Parked asynchronous operations: the waiting machinery shared by the lock, channel and watch.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace platform::async::detail {

template <typename... Args>
class WaitList;

// One parked operation. It is owned by its owner's wait list while linked; whoever unlinks
// it under the owner's mutex is the only one allowed to complete it.
template <typename... Args>
class Waiter {
 public:
  virtual ~Waiter() = default;

  // Hands the result to the handler on the handler's own executor, never inline, so a
  // producer never runs a consumer's continuation on its stack.
  virtual void complete(boost::system::error_code ec, Args... args) = 0;

  // Free for the owner to mark what the waiter waits for (e.g. shared or exclusive).
  unsigned tag = 0;

 private:
  friend class WaitList<Args...>;
  typename std::list<std::shared_ptr<Waiter>>::iterator pos_{};
  bool linked_ = false;
};

template <typename Handler, typename... Args>
class WaiterImpl final : public Waiter<Args...> {
 public:
  explicit WaiterImpl(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                  boost::asio::execution::outstanding_work.tracked)) {}

  void complete(boost::system::error_code ec, Args... args) override {
    auto work = std::move(work_);
    boost::asio::post(work,
                      [handler = std::move(handler_), ec, ... args = std::move(args)]() mutable {
                        // The slot belongs to the handler; it must not call back into a finished
                        // wait.
                        boost::asio::get_associated_cancellation_slot(handler).clear();
                        std::move(handler)(ec, std::move(args)...);
                      });
  }

 private:
  using Work = std::decay_t<decltype(boost::asio::prefer(
      boost::asio::get_associated_executor(std::declval<Handler&>()),
      boost::asio::execution::outstanding_work.tracked))>;

  Handler handler_;
  Work work_;  // a parked wait keeps its executor's context running, as a pending timer does
};

// FIFO of parked operations. Not synchronised: its owner's mutex guards it.
template <typename... Args>
class WaitList {
 public:
  using Ptr = std::shared_ptr<Waiter<Args...>>;

  bool empty() const { return list_.empty(); }
  Waiter<Args...>& front() const { return *list_.front(); }

  void push_back(Ptr waiter) {
    list_.push_back(std::move(waiter));
    list_.back()->pos_ = std::prev(list_.end());
    list_.back()->linked_ = true;
  }

  Ptr pop_front() {
    Ptr waiter = std::move(list_.front());
    list_.pop_front();
    waiter->linked_ = false;
    return waiter;
  }

  // False when the waiter was already taken off (completed or cancelled).
  bool remove(Waiter<Args...>& waiter) {
    if (!waiter.linked_) return false;
    waiter.linked_ = false;
    list_.erase(waiter.pos_);
    return true;
  }

  // Takes off, in order, the waiters for which `pred` holds.
  template <typename Pred>
  std::vector<Ptr> take_if(Pred pred) {
    std::vector<Ptr> taken;
    for (auto it = list_.begin(); it != list_.end();) {
      if (!pred(**it)) {
        ++it;
        continue;
      }
      (*it)->linked_ = false;
      taken.push_back(std::move(*it));
      it = list_.erase(it);
    }
    return taken;
  }

  std::vector<Ptr> take_all() {
    std::vector<Ptr> all;
    all.reserve(list_.size());
    while (!list_.empty())
      all.push_back(pop_front());
    return all;
  }

 private:
  std::list<Ptr> list_;
};

// Installed in an operation's cancellation slot; asks the owner to unpark the waiter. The
// owner decides under its mutex whether the waiter is still parked.
template <typename Owner, typename... Args>
class CancelWaiter {
 public:
  CancelWaiter(std::weak_ptr<Owner> owner, std::weak_ptr<Waiter<Args...>> waiter)
      : owner_(std::move(owner)), waiter_(std::move(waiter)) {}

  void operator()(boost::asio::cancellation_type_t type) {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none) {
      return;
    }
    auto owner = owner_.lock();
    auto waiter = waiter_.lock();
    if (owner && waiter) owner->cancel(*waiter);
  }

 private:
  std::weak_ptr<Owner> owner_;
  std::weak_ptr<Waiter<Args...>> waiter_;
};

// Starts an operation with signature void(error_code, Args...). `park(owner, waiter)` runs
// inside the initiation and either completes the waiter at once or links it into one of the
// owner's wait lists. The owner provides `void cancel(Waiter<Args...>&)`, which unlinks the
// waiter under its mutex and, if it was still parked, completes it with operation_aborted.
template <typename... Args, typename Owner, typename Park, typename CompletionToken>
auto async_park(std::shared_ptr<Owner> owner, Park park, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Args...)>(
      [owner = std::move(owner), park = std::move(park)](auto handler) mutable {
        using Handler = std::decay_t<decltype(handler)>;
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<WaiterImpl<Handler, Args...>>(std::move(handler));
        // Installed before the waiter becomes visible to other threads, which may complete it.
        if (slot.is_connected()) {
          slot.template emplace<CancelWaiter<Owner, Args...>>(
              owner, std::weak_ptr<Waiter<Args...>>(waiter));
        }
        park(*owner, std::shared_ptr<Waiter<Args...>>(std::move(waiter)));
      },
      token);
}

// A wake-up may have been delivered while the surrounding race was being decided for another
// branch; once cancellation was requested the caller must not take anything.
inline boost::asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

// Owner of a set of wake-only waiters: the common half of the channel and the watch.
class Notifier {
 public:
  // Completes every waiter in `woken` with success; call without holding the mutex.
  static void wake(std::vector<WaitList<>::Ptr> woken) {
    for (auto& waiter : woken)
      waiter->complete({});
  }

  void cancel(Waiter<>& waiter) {
    {
      std::lock_guard lock(mutex_);
      if (!waiters_.remove(waiter)) return;
    }
    waiter.complete(boost::asio::error::operation_aborted);
  }

 protected:
  // Parks a waiter unless `ready()` (evaluated under the mutex) already holds.
  template <typename Ready>
  void park_unless(Ready ready, WaitList<>::Ptr waiter) {
    {
      std::lock_guard lock(mutex_);
      if (!ready()) {
        waiters_.push_back(std::move(waiter));
        return;
      }
    }
    waiter->complete({});
  }

  mutable std::mutex mutex_;
  WaitList<> waiters_;
};

}  // namespace platform::async::detail
