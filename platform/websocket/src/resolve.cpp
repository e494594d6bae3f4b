#include "resolve.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session.hpp"

namespace platform::websocket::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// One call, shared by the lookup thread, the caller's abandon slot and the caller's context.
// Whichever of the result, the abandon and the context's shutdown comes first takes the
// delivery; the others find it gone.
class Lookup {
 public:
  using Delivery = std::move_only_function<void(LookupResult)>;

  explicit Lookup(std::function<LookupResult()> call) : call_(std::move(call)) {}

  // Before the lookup is shared.
  void set_delivery(Delivery deliver) { deliver_ = std::move(deliver); }

  // On the lookup thread.
  void run() {
    {
      std::lock_guard lock(mutex_);
      if (!deliver_) return;  // abandoned while it waited its turn
    }
    answer([this]() -> LookupResult {
      try {
        return call_();
      } catch (const std::exception& e) {
        return std::unexpected(Error(ErrorKind::Io, e.what()));
      }
    }());
  }

  void answer(LookupResult result) {
    // Posted under the lock, so that a shutdown that finds the delivery gone knows that
    // nothing more reaches its context.
    std::lock_guard lock(mutex_);
    if (Delivery deliver = std::exchange(deliver_, nullptr)) deliver(std::move(result));
  }

  // The caller's context shuts down: its handler is destroyed unanswered, as Asio does with
  // every operation still outstanding.
  void drop() {
    Delivery gone;
    std::lock_guard lock(mutex_);
    gone = std::exchange(deliver_, nullptr);
  }

 private:
  std::function<LookupResult()> call_;  // the lookup thread's only
  std::mutex mutex_;
  Delivery deliver_;
};

// getaddrinfo cannot be stopped, so calls run one after another on a thread of their own
// that nothing ever waits for: a call that hangs holds up no stop, no context's shutdown and
// no process exit, and reconnects do not pile up threads behind it. The thread and its queue
// are never destroyed, since a hanging call may outlive main.
class LookupThread {
 public:
  static LookupThread& instance() {
    static LookupThread* const the = new LookupThread;
    return *the;
  }

  void push(std::shared_ptr<Lookup> lookup) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(lookup));
    }
    ready_.notify_one();
  }

 private:
  LookupThread() {
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    for (;;) {
      std::shared_ptr<Lookup> next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next->run();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Lookup>> queue_;
};

// The calls awaited in one execution context, so that its shutdown can drop them.
class PendingLookups final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit PendingLookups(asio::execution_context& owner)
      : asio::execution_context::service(owner) {}

  void add(const std::shared_ptr<Lookup>& lookup) {
    std::lock_guard lock(mutex_);
    std::erase_if(lookups_, [](const std::weak_ptr<Lookup>& done) { return done.expired(); });
    lookups_.push_back(lookup);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Lookup>> lookups;
    {
      std::lock_guard lock(mutex_);
      lookups.swap(lookups_);
    }
    for (const auto& weak : lookups) {
      if (auto lookup = weak.lock()) lookup->drop();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Lookup>> lookups_;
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
  LookupThread* thread;
  PendingLookups* pending;
  const std::shared_ptr<Lookup>* lookup;
  asio::cancellation_slot abandon;

  template <class Handler>
  void operator()(Handler handler) const {
    // The caller's context counts the call as work until its answer is posted.
    auto caller = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
    (*lookup)->set_delivery(
        [caller = std::move(caller), handler = std::move(handler)](LookupResult result) mutable {
          asio::post(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
    if (auto slot = abandon; slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(*lookup)](asio::cancellation_type_t) {
        if (auto lookup = weak.lock()) lookup->answer(std::unexpected(Error(ErrorKind::Cancelled)));
      });
    }
    pending->add(*lookup);
    thread->push(*lookup);
  }
};

asio::awaitable<LookupResult> answer_of(std::shared_ptr<Lookup> lookup,
                                        asio::cancellation_slot abandon) {
  auto executor = co_await asio::this_coro::executor;
  auto& pending =
      asio::use_service<PendingLookups>(asio::query(executor, asio::execution::context));
  auto& thread = LookupThread::instance();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(LookupResult)>(
      LookupInitiation{&thread, &pending, &lookup, abandon}, asio::use_awaitable);
}

}  // namespace

// Plain functions in front of the coroutine: g++ 12 destroys an argument of class type twice
// when a coroutine is called with it inside a co_await, as callers of these do.
asio::awaitable<LookupResult> run_lookup(std::function<LookupResult()> call,
                                         asio::cancellation_slot abandon) {
  return answer_of(std::make_shared<Lookup>(std::move(call)), abandon);
}

asio::awaitable<LookupResult> resolve(const std::string& host, std::uint16_t port,
                                      asio::cancellation_slot abandon) {
  return run_lookup([host, port] { return lookup(host, port); }, abandon);
}

}  // namespace platform::websocket::detail
