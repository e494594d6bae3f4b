#include "broker_test_support.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform_amqp/uri.hpp"

namespace platform::amqp::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string broker_url() {
  const char* url = std::getenv("ORLENTA_TEST_AMQP_URL");
  return url != nullptr && *url != '\0' ? url : "amqp://guest:guest@127.0.0.1:5673/%2f";
}

std::string unique_name(std::string_view label) {
  static std::mt19937_64 random{std::random_device{}()};
  return fmt::format("orlenta-test.{}.{}.{:08x}", label, ::getpid(),
                     static_cast<std::uint32_t>(random()));
}

asio::awaitable<void> wait_until(std::function<bool()> condition) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!condition()) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

namespace {

Uri broker_uri() {
  auto uri = parse_uri(broker_url());
  if (!uri) throw std::runtime_error("ORLENTA_TEST_AMQP_URL: " + uri.error().message());
  return *uri;
}

}  // namespace

// ---- TcpRelay ----

struct TcpRelay::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  tcp::endpoint target;
  std::uint16_t port = 0;
  bool frozen = false;
  std::list<std::pair<std::shared_ptr<tcp::socket>, std::shared_ptr<tcp::socket>>> pairs;
  std::thread thread;

  void listen(std::uint16_t on_port) {
    acceptor = tcp::acceptor(io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), on_port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, client] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto downstream = std::make_shared<tcp::socket>(std::move(client));
      auto upstream = std::make_shared<tcp::socket>(io);
      auto [connect_ec] =
          co_await upstream->async_connect(target, asio::as_tuple(asio::use_awaitable));
      if (connect_ec) continue;
      pairs.emplace_back(downstream, upstream);
      asio::co_spawn(io, pump(downstream, upstream), asio::detached);
      asio::co_spawn(io, pump(upstream, downstream), asio::detached);
    }
  }

  asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    auto self = shared_from_this();
    std::array<char, 16384> buffer;
    for (;;) {
      auto [ec, n] =
          co_await from->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec || frozen) break;
      auto [write_ec, written] = co_await asio::async_write(*to, asio::buffer(buffer, n),
                                                            asio::as_tuple(asio::use_awaitable));
      if (write_ec) break;
    }
    if (frozen) co_return;  // leave both ends open and silent
    boost::system::error_code ignored;
    from->close(ignored);
    to->close(ignored);
  }

  void cut() {
    for (auto& [a, b] : pairs) {
      boost::system::error_code ignored;
      a->close(ignored);
      b->close(ignored);
    }
    pairs.clear();
  }

  template <typename F>
  void on_thread(F f) {
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
};

TcpRelay::TcpRelay() : impl_(std::make_shared<Impl>()) {
  const Uri uri = broker_uri();
  impl_->target = tcp::endpoint(
      asio::ip::make_address(uri.host == "localhost" ? "127.0.0.1" : uri.host), uri.port);
  impl_->listen(0);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

TcpRelay::~TcpRelay() {
  impl_->on_thread([impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->frozen = false;
    impl->cut();
  });
  // With every socket closed the coroutines end, and run() with them.
  impl_->work.reset();
  impl_->thread.join();
}

std::uint16_t TcpRelay::port() const {
  return impl_->port;
}

std::string TcpRelay::url() const {
  Uri uri = broker_uri();
  return fmt::format("amqp://{}:{}@127.0.0.1:{}/{}", uri.user, uri.password, impl_->port,
                     uri.vhost == "/" ? "%2f" : uri.vhost);
}

void TcpRelay::cut() {
  impl_->on_thread([impl = impl_.get()] { impl->cut(); });
}

void TcpRelay::stop_accepting() {
  impl_->on_thread([impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

void TcpRelay::start_accepting() {
  impl_->on_thread([impl = impl_.get()] { impl->listen(impl->port); });
}

void TcpRelay::freeze() {
  impl_->on_thread([impl = impl_.get()] { impl->frozen = true; });
}

// ---- broker-side closes ----

namespace {
constexpr const char* CTL = "/usr/lib/rabbitmq/bin/rabbitmqctl";

std::filesystem::path state_file() {
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp != nullptr && *tmp ? tmp : "/tmp") /
         fmt::format("orlenta-broker-{}.state", broker_uri().port);
}
}  // namespace

bool broker_control_available() {
  return std::filesystem::exists(state_file()) && std::filesystem::exists(CTL);
}

std::optional<int> close_connections_at_broker() {
  const Uri uri = broker_uri();
  const std::filesystem::path state = state_file();
  const char* ctl = CTL;
  if (!broker_control_available()) return std::nullopt;

  // Local ports of this process's sockets connected to the broker's port.
  std::set<std::uint16_t> ports;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != uri.port) continue;
    sockaddr_in local{};
    length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    ports.insert(ntohs(local.sin_port));
  }
  if (ports.empty()) return 0;
  std::string list;
  for (auto p : ports)
    list += fmt::format("{}{}", list.empty() ? "" : ",", p);

  const std::string erlang = fmt::format(
      "length([rabbit_networking:close_connection(P, \"test fault\") || P <- "
      "rabbit_networking:connections(), lists:member(proplists:get_value(peer_port, "
      "rabbit_networking:connection_info(P, [peer_port])), [{}])]).",
      list);
  const std::string command =
      fmt::format("bash -c 'source \"$0\" && exec \"$1\" -q eval \"$2\"' '{}' '{}' '{}' 2>&1",
                  state.string(), ctl, erlang);
  // The control tool boots a VM of its own and can fail to reach the node on a busy machine;
  // closing is idempotent, so a failed run is simply repeated.
  std::string output;
  for (int attempt = 1;; ++attempt) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    output.clear();
    std::array<char, 256> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
      output += chunk.data();
    if (::pclose(pipe) == 0) break;
    if (attempt == 3) throw std::runtime_error("rabbitmqctl eval failed: " + output);
  }
  return std::atoi(output.c_str());
}

}  // namespace platform::amqp::testing
