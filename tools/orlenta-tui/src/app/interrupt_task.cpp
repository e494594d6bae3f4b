#include "interrupt_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <csignal>

namespace orlenta::tui {

namespace asio = boost::asio;

asio::awaitable<void> interrupt_task(platform::async::WatchSender<bool> shutdown_tx) {
  // Kept for the life of the process: a destroyed set gives SIGINT its default action back,
  // and a second interrupt would then kill the program with the terminal still raw. Signals
  // after the first one wait in the set and have no effect.
  auto* signals = new asio::signal_set(co_await asio::this_coro::executor);
  boost::system::error_code error;
  signals->add(SIGINT, error);
  if (error) {
    delete signals;
    spdlog::error("Failed to listen for Ctrl+C: {}", error.message());
    co_return;
  }
  auto [waited, signal] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  (void)signal;
  if (waited) co_return;  // the runtime is shutting down
  spdlog::info("Shutdown signal received");
  shutdown_tx.send(true);
}

}  // namespace orlenta::tui
