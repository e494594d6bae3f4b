#include "orlenta_tui/app.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <cstdio>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "async_main.hpp"
#include "orlenta_tui/screen_text.hpp"
#include "platform_terminal/os_error.hpp"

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

int runtime_failure(const std::error_code& error) {
  fmt::print(stderr, "Failed building the Runtime: {}\n", platform::terminal::os_error_text(error));
  return 101;
}

}  // namespace

int run_orlenta(int argc, const char* const* argv) {
  // Left to the end of the process on purpose (see below).
  Workers* workers = nullptr;
  asio::io_context* main_context = nullptr;
  try {
    workers = new Workers;
    workers->start(std::max(1u, std::thread::hardware_concurrency()));
    main_context = new asio::io_context(1);
  } catch (const boost::system::system_error& error) {
    return runtime_failure(error.code());
  } catch (const std::system_error& error) {
    return runtime_failure(error.code());
  } catch (const std::bad_alloc&) {
    return runtime_failure(std::make_error_code(std::errc::not_enough_memory));
  }

  std::optional<std::expected<int, platform::error::Error>> outcome;
  asio::co_spawn(
      *main_context, async_main(std::span(argv, static_cast<std::size_t>(argc)), workers->pool),
      [&](std::exception_ptr failure, std::expected<int, platform::error::Error> result) {
        if (failure) std::rethrow_exception(failure);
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
    fmt::print(stderr, "Error: {}\n", terminal_safe_lines(outcome->error().report()));
    return 1;
  }
  return **outcome;
}

}  // namespace orlenta::tui
