#include "orlenta_tui/app.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async_main.hpp"
#include "failure_text.hpp"
#include "orlenta_tui/screen_text.hpp"
#include "orlenta_tui/screen_writer.hpp"
#include "platform_terminal/job_control.hpp"

namespace orlenta::tui {

namespace asio = boost::asio;

namespace {

// The worker threads of the runtime, attached to a pool that makes none itself: when
// asio::thread_pool cannot make one of its threads, it waits for those it made already,
// which never end.
struct Workers {
  asio::thread_pool pool{0};
  std::vector<std::thread> threads;

  void start(unsigned count) {
    threads.reserve(count);
    try {
      while (threads.size() < count)
        threads.emplace_back([this] { pool.attach(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  void stop() {
    pool.stop();
    for (auto& thread : threads)
      thread.join();
    threads.clear();
  }
};

// The I/O and timer drivers of a context (its reactor, and the signal pipe all contexts share)
// are made on first use, and making them can fail; they are made here, as part of the runtime,
// so that no later step meets that failure as an exception.
void start_drivers(const asio::any_io_executor& executor) {
  asio::steady_timer timer(executor);
  asio::signal_set signals(executor);
}

int runtime_failure(const std::string& why) {
  standard_error().write(fmt::format("Failed building the Runtime: {}\n", why));
  return 101;
}

}  // namespace

int run_orlenta(int argc, const char* const* argv, ScreenWriter& table) {
  // Every thread inherits this: a stop can then land only where the drawing thread allows it,
  // between two frames, and is counted when its continue has come.
  platform::terminal::keep_stops_off_this_thread();
  // Left to the end of the process on purpose (see below).
  Workers* workers = nullptr;
  asio::io_context* main_context = nullptr;
  try {
    workers = new Workers;
    workers->start(std::max(1u, std::thread::hardware_concurrency()));
    main_context = new asio::io_context(1);
    start_drivers(main_context->get_executor());
    start_drivers(workers->pool.get_executor());
  } catch (...) {
    return runtime_failure(failure_text(std::current_exception()));
  }

  std::optional<std::expected<int, platform::error::Error>> outcome;
  asio::co_spawn(
      *main_context,
      async_main(std::span(argv, static_cast<std::size_t>(argc)), workers->pool, table),
      [&](std::exception_ptr failure, std::expected<int, platform::error::Error> result) {
        // Every step turns its failures into errors; this is the net for one that did not.
        if (failure) result = std::unexpected(platform::error::Error(failure_text(failure)));
        outcome = std::move(result);
      });
  main_context->run();

  // Tasks still running (the interrupt task, a detached consumer, the binding maintenance)
  // stop with the runtime, before anything is printed. Their frames are not destroyed: a
  // broker request still under way would post its reply into a destroyed executor, so the
  // process ends without running them down (see main).
  workers->stop();

  if (!outcome) return 1;
  if (!*outcome) {
    standard_error().write(
        fmt::format("Error: {}\n", terminal_safe_lines(outcome->error().report())));
    return 1;
  }
  return **outcome;
}

}  // namespace orlenta::tui
