// Test helper: runs one coroutine to its end on an io_context, with a hang guard.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace platform::async::testing {

// Long enough never to fire on a loaded machine; it only stops a broken test from hanging.
inline constexpr std::chrono::seconds HANG_GUARD{60};

template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> coroutine) {
  auto future = boost::asio::co_spawn(io, std::move(coroutine), boost::asio::use_future);
  const auto give_up = std::chrono::steady_clock::now() + HANG_GUARD;
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("coroutine hung");
    io.restart();
    io.run_one_for(std::chrono::milliseconds(100));
  }
  return future.get();
}

}  // namespace platform::async::testing
