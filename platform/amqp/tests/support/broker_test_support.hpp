// Test helpers for code that talks to the real broker: its URL, unique names, a hang guard
// around coroutines, a TCP relay that can cut or freeze connections, and broker-side closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::amqp::testing {

// A check for coroutine test bodies, where gtest's ASSERT_* cannot return: throws, and run()
// passes the exception on to the test, which fails with the text.
inline void require(bool condition, std::string_view what, const char* file, int line) {
  if (!condition) {
    throw std::runtime_error(std::string(file) + ":" + std::to_string(line) + ": required " +
                             std::string(what));
  }
}
#define CO_REQUIRE(condition) \
  ::platform::amqp::testing::require(static_cast<bool>(condition), #condition, __FILE__, __LINE__)

// ORLENTA_TEST_AMQP_URL, or the broker of scripts/start-broker.
std::string broker_url();

// A name no other test uses: "orlenta-test.<label>.<pid>.<random>".
std::string unique_name(std::string_view label);

// Runs the coroutine on a fresh io_context until it finishes; throws when it has not finished
// within the hang guard (which only stops a broken test from hanging, it measures nothing).
inline void run(boost::asio::awaitable<void> task,
                std::chrono::seconds hang_guard = std::chrono::seconds(60));

template <typename T>
T run(boost::asio::awaitable<T> task, std::chrono::seconds hang_guard = std::chrono::seconds(60)) {
  std::optional<T> result;
  run(
      [](boost::asio::awaitable<T> task, std::optional<T>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(task));
      }(std::move(task), result),
      hang_guard);
  return std::move(*result);
}

inline void run(boost::asio::awaitable<void> task, std::chrono::seconds hang_guard) {
  boost::asio::io_context context;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  context.run_for(hang_guard);
  if (!done) throw std::runtime_error("hang guard: the coroutine did not finish");
  if (failure) std::rethrow_exception(failure);
}

// Waits (without a time limit of its own) until `condition()` holds, checking every 10 ms.
boost::asio::awaitable<void> wait_until(std::function<bool()> condition);

// A TCP relay on 127.0.0.1 in front of the broker, on a thread of its own. Clients connect to
// `url()`; the relay can cut every relayed connection, refuse new ones, or freeze (keep the
// connections open and forward nothing, as a hung broker would).
class TcpRelay {
 public:
  TcpRelay();  // towards the broker of broker_url()
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const;
  // broker_url() with this relay's port.
  std::string url() const;
  void cut();             // closes every relayed connection; new ones are still accepted
  void stop_accepting();  // closes the listener: connects are refused until start_accepting()
  void start_accepting();
  void freeze();  // stops forwarding in both directions, connections stay open

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Asks the broker (rabbitmqctl, through the state file of scripts/start-broker) to close the
// connections of this process, as an operator would; returns how many it closed (after a
// repeated attempt, those the first one missed). Returns
// nothing when the broker's control tool cannot be reached from here.
std::optional<int> close_connections_at_broker();
// Whether close_connections_at_broker() can work here.
bool broker_control_available();

}  // namespace platform::amqp::testing
