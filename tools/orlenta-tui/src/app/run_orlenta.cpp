#include "orlenta_tui/app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "async_main.hpp"

namespace orlenta::tui {

namespace asio = boost::asio;

int run_orlenta(int argc, const char* const* argv) {
  std::optional<asio::thread_pool> workers;
  std::optional<asio::io_context> main_context;
  try {
    workers.emplace(std::max(1u, std::thread::hardware_concurrency()));
    main_context.emplace(1);
  } catch (const std::system_error& error) {
    fmt::print(stderr, "Failed building the Runtime: {}\n", error.what());
    return 101;
  }

  std::optional<std::expected<int, platform::error::Error>> outcome;
  asio::co_spawn(*main_context,
                 async_main(std::span(argv, static_cast<std::size_t>(argc)), *workers),
                 [&](std::exception_ptr failure, std::expected<int, platform::error::Error> result) {
                   if (failure) std::rethrow_exception(failure);
                   outcome = std::move(result);
                 });
  main_context->run();

  // Tasks still running (the interrupt task, a detached consumer, the binding maintenance)
  // end with the runtime, before anything is printed.
  workers->stop();
  workers->join();
  main_context.reset();
  workers.reset();

  if (!outcome) return 1;
  if (!*outcome) {
    fmt::print(stderr, "Error: {}\n", outcome->error().report());
    return 1;
  }
  return **outcome;
}

}  // namespace orlenta::tui
