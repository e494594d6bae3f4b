#include "orlenta_tui/app.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "async_main.hpp"

namespace orlenta::tui {

namespace asio = boost::asio;

int run_orlenta(int argc, const char* const* argv) {
  // Left to the end of the process on purpose (see below).
  asio::thread_pool* workers = nullptr;
  asio::io_context* main_context = nullptr;
  try {
    workers = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
    main_context = new asio::io_context(1);
  } catch (const std::system_error& error) {
    fmt::print(stderr, "Failed building the Runtime: {}\n", error.what());
    return 101;
  }

  std::optional<std::expected<int, platform::error::Error>> outcome;
  asio::co_spawn(
      *main_context, async_main(std::span(argv, static_cast<std::size_t>(argc)), *workers),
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
  workers->join();

  if (!outcome) return 1;
  if (!*outcome) {
    fmt::print(stderr, "Error: {}\n", outcome->error().report());
    return 1;
  }
  return **outcome;
}

}  // namespace orlenta::tui
