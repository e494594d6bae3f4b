// The one consumer task of a run, as the start-up starts it and the stop sequence awaits it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <expected>
#include <memory>
#include <optional>

#include "orlenta_core/alert_event.hpp"
#include "orlenta_core/config.hpp"
#include "orlenta_tui/feed_selection.hpp"
#include "platform_async/channel.hpp"
#include "platform_async/watch.hpp"
#include "platform_error/error.hpp"

namespace orlenta::tui {

struct FeedTask {
  // Becomes true when the task has ended.
  platform::async::WatchReceiver<bool> done;
  // The error the task ended with (its own, or its abnormal end), written before `done` turns
  // true.
  std::shared_ptr<std::optional<platform::error::Error>> failure;
};

// Builds the feed's consumer and spawns its task on the worker pool, moving the event sender
// and the shutdown receiver into it. Fails only when the broker consumer cannot be built.
boost::asio::awaitable<std::expected<FeedTask, platform::error::Error>> start_feed(
    const core::Config& config, const FeedChoice& feed, boost::asio::thread_pool& workers,
    platform::async::Sender<core::AlertEvent> event_tx,
    platform::async::WatchReceiver<bool> shutdown_rx);

}  // namespace orlenta::tui
