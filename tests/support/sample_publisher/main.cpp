// Publishes realistic evaluated alerts to the fanout exchange, a few per second, until it is
// stopped or has published --count bodies.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <random>

#include "platform_amqp/amqp.hpp"
#include "sample_alerts.hpp"

namespace asio = boost::asio;

namespace {

struct Settings {
  std::string url = "amqp://guest:guest@127.0.0.1:5673/%2f";
  std::string exchange = "quorbinet.alerts.evaluated";
  double rate = 2.0;
  std::uint64_t count = 0;
  std::uint64_t seed = 0;
};

asio::awaitable<int> publish(Settings settings) {
  auto connection = co_await platform::amqp::Connection::open(settings.url);
  if (!connection) {
    fmt::print(stderr, "sample publisher: {}\n", connection.error().message());
    co_return 1;
  }
  auto channel = co_await connection->create_channel();
  if (!channel) {
    fmt::print(stderr, "sample publisher: {}\n", channel.error().message());
    co_return 1;
  }
  platform::amqp::ExchangeDeclareOptions durable;
  durable.durable = true;
  if (auto declared = co_await channel->exchange_declare(settings.exchange, "fanout", durable);
      !declared) {
    fmt::print(stderr, "sample publisher: {}\n", declared.error().message());
    co_return 1;
  }

  std::mt19937_64 rng(settings.seed != 0 ? settings.seed : std::random_device{}());
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / settings.rate));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t sent = 0; settings.count == 0 || sent < settings.count; ++sent) {
    const std::string body =
        orlenta::testing::random_sample_body(rng, std::chrono::system_clock::now());
    if (auto published = co_await channel->basic_publish(settings.exchange, "", body); !published) {
      fmt::print(stderr, "sample publisher: {}\n", published.error().message());
      co_return 1;
    }
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (const char* url = std::getenv("ORLENTA_TEST_AMQP_URL"); url != nullptr && *url != '\0') {
    settings.url = url;
  }
  CLI::App app{"Publishes sample evaluated alerts to a fanout exchange", "sample-publisher"};
  app.add_option("--url", settings.url, "Broker URL")->capture_default_str();
  app.add_option("--exchange", settings.exchange, "Fanout exchange")->capture_default_str();
  app.add_option("--rate", settings.rate, "Bodies per second")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--count", settings.count, "Bodies to publish (0: until stopped)");
  app.add_option("--seed", settings.seed, "Random seed (0: a random one)");
  CLI11_PARSE(app, argc, argv);

  asio::io_context io;
  int status = 0;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  asio::co_spawn(io, publish(settings), [&](std::exception_ptr, int result) {
    status = result;
    io.stop();
  });
  io.run();
  return status;
}
