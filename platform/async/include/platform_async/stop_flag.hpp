// A watched boolean read as a stop request: true asks for a stop.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "platform_async/watch.hpp"

namespace platform::async {

// "Has a stop been asked for" and "wait for a stop" over a receiver of the flag, and a source
// for fair_wait and biased_wait that is ready while a stop is asked for or a change is unseen.
//
// The flag's last value decides. Once every sender is gone while it is false, it can never ask
// for a stop: the waits then last until cancelled, rather than end at once on every turn and
// spin the loops that race them. Once they are gone while it is true, the stop stands.
class StopFlag {
 public:
  explicit StopFlag(WatchReceiver<bool>& receiver) : receiver_(receiver) {}

  // The flag is true now, whether the change is seen or not.
  bool stop_asked() const { return receiver_.borrow(); }

  // take() answers without a wait: a stop is asked for or a change is unseen. One look under
  // the flag's lock, so a loop may call it on every turn.
  bool ready() const { return receiver_.has_changed_or(std::identity{}); }

  // Completes once ready() holds; marks nothing seen; cancellable.
  boost::asio::awaitable<void> wait_ready() { return receiver_.wait_changed_or(std::identity{}); }

  // Marks the latest change seen; true when the flag asks for a stop.
  bool take() {
    receiver_.mark_seen();
    return receiver_.borrow();
  }

  // Completes once the flag asks for a stop; changes to false are taken on the way.
  boost::asio::awaitable<void> until_stop();

 private:
  WatchReceiver<bool>& receiver_;
};

}  // namespace platform::async
