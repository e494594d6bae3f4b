// Waits on several sources at once and says which one is ready, in random or fixed order.
//
// A source is anything with `bool ready()` and `awaitable<void> wait_ready()`, where
// wait_ready() completes once ready() holds, takes nothing and is cancellable: Receiver,
// WatchReceiver, StopFlag, Interval, Sleep. The waits only pick a source; the caller then takes
// from it, which cannot fail or wait for a single consumer:
//
//   std::mt19937 rng(std::random_device{}());
//   for (;;) {
//     switch (co_await fair_wait(rng, redraw, event_rx, key_rx)) {
//       case 0: redraw.try_tick(); render(); break;
//       case 1: if (auto event = co_await event_rx.recv()) handle(*event); else co_return; break;
//       case 2: handle_key(co_await key_rx.recv()); break;
//     }
//   }
//
//   // The flag always looked at first:
//   if (co_await biased_wait(shutdown_rx, deliveries) == 0) { ... }
//
//   // A 5-second pause cut short by the flag; either side may win when both are ready:
//   Sleep pause(executor, std::chrono::seconds(5));
//   if (co_await fair_wait(rng, pause, shutdown_rx) == 1) { ... }
//
// Both waits take nothing from any source, so they are safe to cancel or to race. While no
// source is ready they race the sources' wait_ready() with Asio's parallel group, so, as for
// any Asio race, the waiting coroutine runs on a serialised executor (one thread, or a strand).
#pragma once

#include <concepts>
#include <cstddef>
#include <random>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::async {

template <typename S>
concept Source = requires(S& source) {
  { source.ready() } -> std::convertible_to<bool>;
  { source.wait_ready() } -> std::same_as<boost::asio::awaitable<void>>;
};

namespace detail {

template <std::size_t... Indices, Source... Sources>
bool ready_at(std::size_t index, std::index_sequence<Indices...>, Sources&... sources) {
  bool ready = false;
  (void)((Indices == index && (ready = static_cast<bool>(sources.ready()), true)) || ...);
  return ready;
}

// Index of the first ready source from `start` on, wrapping round; the count when none is.
template <Source... Sources>
std::size_t first_ready(std::size_t start, Sources&... sources) {
  constexpr std::size_t count = sizeof...(Sources);
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (start + step) % count;
    if (ready_at(index, std::index_sequence_for<Sources...>{}, sources...)) return index;
  }
  return count;
}

// Completes when any source is ready; the other waits are cancelled and taken down first.
template <Source... Sources>
boost::asio::awaitable<void> any_ready(Sources&... sources) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, sources.wait_ready(), boost::asio::deferred)...)
      .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
}

template <typename PickStart, Source... Sources>
boost::asio::awaitable<std::size_t> wait_from(PickStart pick_start, Sources&... sources) {
  for (;;) {
    const std::size_t index = first_ready(pick_start(), sources...);
    if (index != sizeof...(Sources)) co_return index;
    co_await any_ready(sources...);
  }
}

}  // namespace detail

// Every time it looks, draws a start uniformly among the sources and returns the index of the
// first ready one from there on (wrapping round). When none is ready it waits until one is and
// looks again with a new draw.
template <std::uniform_random_bit_generator Random, Source... Sources>
requires(sizeof...(Sources) >
         0) boost::asio::awaitable<std::size_t> fair_wait(Random& random, Sources&... sources) {
  std::uniform_int_distribution<std::size_t> start(0, sizeof...(Sources) - 1);
  co_return co_await detail::wait_from([&] { return start(random); }, sources...);
}

// As fair_wait, but always looks from the first source on.
template <Source... Sources>
requires(sizeof...(Sources) >
         0) boost::asio::awaitable<std::size_t> biased_wait(Sources&... sources) {
  co_return co_await detail::wait_from([] { return std::size_t{0}; }, sources...);
}

}  // namespace platform::async
