#include "resolve.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session.hpp"

namespace platform::websocket::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using LookupResult = std::expected<Endpoints, Error>;

// getaddrinfo blocks, so lookups run on one thread of their own per execution context. The
// context's shutdown waits for a lookup under way, so no result is posted into a context
// that is gone.
class LookupThread final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LookupThread(asio::execution_context& owner)
      : asio::execution_context::service(owner), thread_([this] { context_.run(); }) {}
  ~LookupThread() override { shutdown(); }

  asio::io_context::executor_type executor() { return context_.get_executor(); }

 private:
  void shutdown() override {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;
};

// The hints Asio's resolver gives for a TCP query with a numeric port.
LookupResult lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  errno = 0;
  const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code == EAI_SYSTEM) {
    // gai_strerror would only say "System error": the cause is in errno.
    return std::unexpected(
        io_error(boost::system::error_code(errno, boost::system::system_category())));
  }
  if (code != 0) return std::unexpected(Error(ErrorKind::Io, ::gai_strerror(code)));
  Endpoints endpoints;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  return endpoints;
}

// Plain pointers into the awaiting coroutine's frame (see connection.cpp).
struct LookupInitiation {
  LookupThread* lookups;
  const std::string* host;
  std::uint16_t port;

  template <class Handler>
  void operator()(Handler handler) const {
    // The caller's context counts the lookup as work until its result is back.
    auto caller = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
    asio::post(lookups->executor(), [host = *host, port = port, caller = std::move(caller),
                                     handler = std::move(handler)]() mutable {
      LookupResult result = lookup(host, port);
      asio::post(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  }
};

}  // namespace

asio::awaitable<LookupResult> resolve(const std::string& host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto& lookups = asio::use_service<LookupThread>(asio::query(executor, asio::execution::context));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(LookupResult)>(
      LookupInitiation{&lookups, &host, port}, asio::use_awaitable);
}

}  // namespace platform::websocket::detail
