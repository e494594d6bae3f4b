// The connection's own thread and everything that touches rabbitmq-c; only this unit calls it.
#pragma once

#include <amqp.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform_amqp/channel.hpp"
#include "platform_amqp/connection.hpp"
#include "platform_amqp/error.hpp"
#include "platform_amqp/field_table.hpp"
#include "platform_amqp/uri.hpp"

namespace platform::amqp::detail {

// Status of one channel, written by the I/O thread and read from any thread.
struct ChannelState {
  explicit ChannelState(std::uint16_t number) : number(number) {}

  void set_closed(std::string why);
  std::string close_reason() const;

  const std::uint16_t number;
  std::atomic<ChannelStatus> status{ChannelStatus::Open};

 private:
  mutable std::mutex mutex_;
  std::string reason_;
};

struct RawDelivery {
  std::string body;
  std::string exchange;
  std::string routing_key;
  std::uint64_t delivery_tag = 0;
  bool redelivered = false;
};

// The queue between the I/O thread (which fills it) and the consumer's coroutine.
struct ConsumerState {
  using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit ConsumerState(const boost::asio::any_io_executor& executor) : doorbell(executor, 1) {}

  void push(std::expected<RawDelivery, Error> item);
  void end();
  // Waiting side: the next item, nothing when ended, or "empty" (wait on the doorbell).
  enum class Poll { Item, Ended, Empty };
  Poll poll(std::optional<std::expected<RawDelivery, Error>>& out);
  // An item or the end is waiting: poll would not say Empty.
  bool ready();

  std::string tag;
  std::atomic<bool> abandoned{false};
  Doorbell doorbell;

 private:
  std::mutex mutex_;
  std::deque<std::expected<RawDelivery, Error>> items_;
  bool ended_ = false;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(Uri uri, ConnectOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Thread body: serves jobs and the socket until shut down.
  void run();

  // Runs `job(*this)` on the I/O thread and completes on the awaiting coroutine's executor.
  template <typename R, typename F>
  boost::asio::awaitable<R> call(F job);

  // The doorbell of a consumer rings on this connection's own context, which outlives every
  // consumer of the connection (a caller's context may be gone while deliveries still come).
  std::shared_ptr<ConsumerState> make_consumer_state() {
    return std::make_shared<ConsumerState>(io_.get_executor());
  }

  // Fire and forget, for destructors.
  void post_channel_close(std::shared_ptr<ChannelState> state);
  // Any thread. basic.ack and basic.nack have no reply to wait for: settlements are queued
  // here and sent by the next flush, which the I/O thread also makes at the start of every
  // job, so a settlement always goes out before a later request.
  void queue_settle(std::shared_ptr<ChannelState> state, std::uint64_t delivery_tag, bool ack,
                    bool requeue);
  // Any thread: sends the queued settlements now when the I/O thread is not using the
  // library (sparing that thread a wake-up), else has it send them next. On the I/O thread
  // it is never reached with the lock held: waiting coroutines resume from posted handlers,
  // never inside one of the engine's own.
  void flush_settles();
  // Any thread: the error a request on `channel` would meet now, if it is known to fail.
  std::optional<Error> refusal(const ChannelState& channel) const;
  void post_shutdown();

  // I/O thread only.
  std::expected<void, Error> connect();
  std::expected<std::shared_ptr<ChannelState>, Error> open_channel();
  std::expected<void, Error> close_channel(const std::shared_ptr<ChannelState>& state);
  // Bounded by `timeout`, else by the reply timeout.
  std::expected<void, Error> close_connection(std::optional<std::chrono::milliseconds> timeout);
  std::expected<void, Error> exchange_declare(const ChannelState& channel, const std::string& name,
                                              const std::string& type,
                                              const ExchangeDeclareOptions& options,
                                              const FieldTable& arguments);
  std::expected<void, Error> exchange_delete(const ChannelState& channel, const std::string& name);
  std::expected<QueueInfo, Error> queue_declare(const ChannelState& channel,
                                                const std::string& name,
                                                const QueueDeclareOptions& options,
                                                const FieldTable& arguments);
  std::expected<void, Error> queue_bind(const ChannelState& channel, const std::string& queue,
                                        const std::string& exchange, const std::string& routing_key,
                                        const FieldTable& arguments);
  std::expected<std::uint32_t, Error> queue_delete(const ChannelState& channel,
                                                   const std::string& name,
                                                   const QueueDeleteOptions& options);
  std::expected<void, Error> basic_qos(const ChannelState& channel, std::uint16_t prefetch_count,
                                       bool global);
  std::expected<void, Error> basic_consume(const ChannelState& channel,
                                           const std::shared_ptr<ConsumerState>& consumer,
                                           const std::string& queue, const std::string& tag,
                                           const ConsumeOptions& options,
                                           const FieldTable& arguments);
  std::expected<void, Error> basic_publish(const ChannelState& channel, const std::string& exchange,
                                           const std::string& routing_key, const std::string& body,
                                           const PublishOptions& options);

  // Any thread.
  ConnectionStatus status() const { return status_.load(std::memory_order_acquire); }
  std::string close_reason() const;
  const std::string& label() const { return label_; }
  std::chrono::seconds heartbeat() const { return std::chrono::seconds(heartbeat_.load()); }
  std::uint64_t channels_opened() const { return channels_opened_.load(); }
  // Set when the last handle is gone: queued channel closes then leave the work to the
  // connection close that follows them.
  std::atomic<bool> shutting_down{false};

 private:
  struct PendingSettle {
    std::shared_ptr<ChannelState> state;
    std::uint64_t delivery_tag;
    bool ack;
    bool requeue;
  };

  struct ChannelRecord {
    std::shared_ptr<ChannelState> state;
    std::vector<std::shared_ptr<ConsumerState>> consumers;
  };

  template <typename R, typename F>
  R run_job(F& job);
  void after_job();
  // Library lock held, any thread.
  void flush_settles_locked();

  bool connected() const { return conn_ != nullptr && status() == ConnectionStatus::Connected; }
  Error not_connected() const;
  std::expected<ChannelRecord*, Error> live(const ChannelState& channel);

  // A method's argument checks, each nothing or the error it refuses with.
  using Checks = std::initializer_list<std::optional<Error>>;
  // The first failed check in the order given, else the channel's liveness: a request the
  // protocol cannot carry is refused alike whatever the state of the channel.
  std::expected<ChannelRecord*, Error> admit(const ChannelState& channel, Checks checks);
  // The reply to the method just sent on `channel`; `answered` is false when the library
  // returned no ok method.
  std::optional<Error> reply_error(std::uint16_t channel, bool answered);
  // A method that waits for its reply: `admit`, then `send()` (the library's call), then the
  // reply. With `done`, `send()` returns the library's ok method and `done(record, ok)` makes
  // the result from it; without, the reply carries nothing the method uses.
  template <typename Send>
  std::expected<void, Error> rpc(const ChannelState& channel, Checks checks, Send send);
  template <typename Send, typename Done>
  using RpcResult =
      std::expected<std::invoke_result_t<Done&, ChannelRecord&,
                                         std::remove_pointer_t<std::invoke_result_t<Send&>>&>,
                    Error>;
  template <typename Send, typename Done>
  RpcResult<Send, Done> rpc(const ChannelState& channel, Checks checks, Send send, Done done);

  void arm_read();
  void arm_heartbeat();
  void drain();
  void drain_locked();
  void dispatch(const amqp_frame_t& frame);
  void on_deliver(std::uint16_t channel, const amqp_basic_deliver_t& deliver);
  void on_cancel(std::uint16_t channel, const amqp_basic_cancel_t& cancel);
  Error on_channel_close(std::uint16_t channel, const amqp_channel_close_t& close);
  Error on_connection_close(const amqp_connection_close_t& close);
  Error rpc_error(std::uint16_t channel, const amqp_rpc_reply_t& reply);
  Error lost(int status);
  void close_record(std::uint16_t channel, const std::string& why);
  void fail_connection(const Error& reason, bool stream_error);
  void release_connection();

  const Uri uri_;
  const ConnectOptions options_;
  const std::string label_;

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::posix::stream_descriptor socket_wait_;  // a dup() of the library's socket
  boost::asio::steady_timer heartbeat_timer_;
  bool wait_pending_ = false;
  bool drain_posted_ = false;

  // The library's connection and the channel records are used by one thread at a time: the
  // I/O thread holds this in every handler, and a flush of settlements may take it on the
  // caller's thread.
  std::mutex library_mutex_;
  amqp_connection_state_t conn_ = nullptr;
  std::map<std::uint16_t, ChannelRecord> channels_;
  std::uint16_t channel_max_ = 0;

  std::atomic<ConnectionStatus> status_{ConnectionStatus::Closed};
  std::atomic<int> heartbeat_{0};
  std::atomic<std::uint64_t> channels_opened_{0};

  std::mutex pending_mutex_;
  std::vector<PendingSettle> pending_;  // guarded by pending_mutex_
  std::atomic<bool> flush_posted_{false};
  mutable std::mutex reason_mutex_;
  std::string reason_;
};

template <typename R, typename F>
R Engine::run_job(F& job) {
  std::lock_guard lock(library_mutex_);
  flush_settles_locked();
  R result = [&]() -> R {
    try {
      return job(*this);
    } catch (const std::exception& e) {
      return std::unexpected(Error(ErrorKind::Internal, e.what()));
    }
  }();
  after_job();
  return result;
}

template <typename R, typename F>
boost::asio::awaitable<R> Engine::call(F job) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      [self = shared_from_this()](auto handler, F job) mutable {
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        boost::asio::post(self->io_, [self, job = std::move(job), handler = std::move(handler),
                                      work = std::move(work)]() mutable {
          R result = self->run_job<R>(job);
          boost::asio::post(work,
                            [handler = std::move(handler), result = std::move(result)]() mutable {
                              std::move(handler)(std::move(result));
                            });
        });
      },
      boost::asio::use_awaitable, std::move(job));
}

// Keeps the connection alive; the I/O thread never holds one, so it never joins itself.
struct ConnectionCore {
  // The engine and its running I/O thread. The operating system refusing either (the
  // context's reactor wants descriptors, the thread its stack) fails the connect.
  static std::expected<std::shared_ptr<ConnectionCore>, Error> start(Uri uri,
                                                                     ConnectOptions options);

  explicit ConnectionCore(std::shared_ptr<Engine> engine);
  ~ConnectionCore();
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;

  std::shared_ptr<Engine> engine;
  std::thread thread;
};

struct ChannelHandle {
  ChannelHandle(std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> state)
      : core(std::move(core)), state(std::move(state)) {}
  ~ChannelHandle();
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;

  std::shared_ptr<ConnectionCore> core;
  std::shared_ptr<ChannelState> state;
};

}  // namespace platform::amqp::detail
