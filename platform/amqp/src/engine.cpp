/*
 * The engine owns one rabbitmq-c connection and an io_context that a single thread runs;
 * library_mutex_ serialises library use between that thread and callers' threads that flush
 * settlements. Socket readiness, the heartbeat timer and buffered frames after a job all lead to
 * drain, which reads a bounded number of frames, routes deliveries, cancels and closes into the
 * channel and consumer records, sends queued settlements and re-arms the read wait. Any failure
 * goes through fail_connection, which closes every channel, ends every consumer and defers
 * releasing the library until the current handler returns. Channel requests pass admit's size and
 * liveness checks, send, then turn the library's reply into a value or an Error.
 */
#include "engine.hpp"

#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include <fmt/format.h>
#include <boost/system/system_error.hpp>

#include "tcp_connect.hpp"

namespace platform::amqp::detail {

namespace {

// Frames handled per turn before queued jobs (acknowledgements) get their turn.
constexpr int MAX_FRAMES_PER_TURN = 256;
// The largest length of an AMQP short string, checked by check_short for names, keys, tags and the
// content type.
constexpr std::size_t MAX_SHORT_STRING = 255;
// The frame size the client offers at login.
constexpr int FRAME_MAX = 131072;

// The result borrows the string's storage, so it is only valid while the string lives unchanged;
// const_cast is needed because the C struct's pointer is not const.
amqp_bytes_t bytes(const std::string& text) {
  amqp_bytes_t out;
  out.len = text.size();
  out.bytes = const_cast<char*>(text.data());
  return out;
}

// A zero length gives an empty string without reading b.bytes.
std::string text_of(amqp_bytes_t b) {
  return b.len == 0 ? std::string() : std::string(static_cast<const char*>(b.bytes), b.len);
}

// For example 1500 ms gives tv_sec 1 and tv_usec 500000.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// A field table as rabbitmq-c wants it; points into the FieldTable, which must outlive it.
class TableView {
 public:
  // Entries keep pointers into the table's keys and string values, so the view must be used before
  // the FieldTable changes or is destroyed.
  explicit TableView(const FieldTable& table) {
    entries_.reserve(table.entries.size());
    for (const auto& [key, value] : table.entries) {
      amqp_table_entry_t entry{};
      entry.key = bytes(key);
      std::visit(
          [&entry](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
              entry.value.kind = AMQP_FIELD_KIND_BOOLEAN;
              entry.value.value.boolean = v ? 1 : 0;
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
              entry.value.kind = AMQP_FIELD_KIND_I32;
              entry.value.value.i32 = v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              entry.value.kind = AMQP_FIELD_KIND_I64;
              entry.value.value.i64 = v;
            } else {
              // Strings go as the long-string kind, so their length is not limited to 255 bytes.
              entry.value.kind = AMQP_FIELD_KIND_UTF8;
              entry.value.value.bytes = bytes(v);
            }
          },
          value);
      entries_.push_back(entry);
    }
  }
  // An empty table is passed as zero entries with a null pointer.
  amqp_table_t get() {
    amqp_table_t t;
    t.num_entries = static_cast<int>(entries_.size());
    t.entries = entries_.empty() ? nullptr : entries_.data();
    return t;
  }

 private:
  std::vector<amqp_table_entry_t> entries_;
};

// For example a 300-byte queue name gives "the queue name is 300 bytes long; AMQP allows at most
// 255".
std::optional<Error> check_short(std::string_view what, const std::string& value) {
  if (value.size() <= MAX_SHORT_STRING) return std::nullopt;
  return Error(ErrorKind::InvalidArgument,
               fmt::format("{} is {} bytes long; AMQP allows at most 255", what, value.size()));
}

// Only keys are limited; string values are sent as long strings.
std::optional<Error> check_table(const FieldTable& table) {
  for (const auto& [key, value] : table.entries) {
    if (auto e = check_short("a field table key", key)) return e;
  }
  return std::nullopt;
}

std::string status_text(int status) {
  return amqp_error_string2(status);
}

}  // namespace

// ---- ChannelState / ConsumerState ----

void ChannelState::set_closed(std::string why) {
  {
    // The reason is stored before the release-store of Closed, so a thread that reads Closed with
    // acquire also sees the reason.
    std::lock_guard lock(mutex_);
    reason_ = std::move(why);
  }
  status.store(ChannelStatus::Closed, std::memory_order_release);
}

std::string ChannelState::close_reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void ConsumerState::push(std::expected<RawDelivery, Error> item) {
  // Checked without the lock: once the Consumer is gone or replaced, deliveries for it are
  // dropped.
  if (abandoned.load()) return;
  {
    std::lock_guard lock(mutex_);
    // Nothing is queued after end, so Ended is only reported behind items pushed before it.
    if (ended_) return;
    items_.push_back(std::move(item));
  }
  // try_send never waits, so a slow reader cannot hold up the I/O thread; its result is not
  // checked.
  doorbell.try_send(boost::system::error_code{});
}

void ConsumerState::end() {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
  }
  doorbell.try_send(boost::system::error_code{});
}

// Items are handed out before Ended, so an error pushed just before end is still returned first.
ConsumerState::Poll ConsumerState::poll(std::optional<std::expected<RawDelivery, Error>>& out) {
  std::lock_guard lock(mutex_);
  if (!items_.empty()) {
    out.emplace(std::move(items_.front()));
    items_.pop_front();
    return Poll::Item;
  }
  return ended_ ? Poll::Ended : Poll::Empty;
}

bool ConsumerState::ready() {
  std::lock_guard lock(mutex_);
  return !items_.empty() || ended_;
}

// ---- Engine: life ----

Engine::Engine(Uri uri, ConnectOptions options)
    : uri_(std::move(uri)),
      options_(options),
      label_(uri_.broker_label()),
      io_(1),  // one thread runs it: its own posts skip the shared queue and the reactor's wake-up
      work_(boost::asio::make_work_guard(io_)),
      socket_wait_(io_),
      heartbeat_timer_(io_) {
  // The reason that close_reason and not_connected report before connect succeeds.
  reason_ = "not connected yet";
}

Engine::~Engine() {
  release_connection();
}

// Returns once io_.run finishes normally, which happens after post_shutdown resets the work guard
// and the remaining handlers have run.
void Engine::run() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception&) {
      // A handler threw past run_job's guard; keep serving so no caller waits forever.
    }
  }
}

// Posted so the close runs on the I/O thread under the library lock. Pending settlements are
// flushed first: after close_record removes the channel, live refuses it and its queued acks would
// be skipped.
void Engine::post_channel_close(std::shared_ptr<ChannelState> state) {
  boost::asio::post(io_, [self = shared_from_this(), state = std::move(state)] {
    // A shutdown closes the whole connection, so channel closes still queued are skipped.
    if (self->shutting_down.load()) return;
    std::lock_guard lock(self->library_mutex_);
    self->flush_settles_locked();
    (void)self->close_channel(state);
    // The close's request may leave frames buffered in the library that the socket will not signal
    // again; after_job schedules a drain for them.
    self->after_job();
  });
}

void Engine::queue_settle(std::shared_ptr<ChannelState> state, std::uint64_t delivery_tag, bool ack,
                          bool requeue) {
  // pending_mutex_ guards only this queue, so a caller never waits for the library here.
  std::lock_guard lock(pending_mutex_);
  pending_.push_back(PendingSettle{std::move(state), delivery_tag, ack, requeue});
}

void Engine::flush_settles() {
  // try_to_lock keeps a caller's thread from blocking behind the I/O thread's drain.
  std::unique_lock lock(library_mutex_, std::try_to_lock);
  if (lock) {
    flush_settles_locked();
    return;
  }
  // The I/O thread is busy; one posted flush is enough for everything queued meanwhile.
  if (flush_posted_.exchange(true)) return;
  boost::asio::post(io_, [self = shared_from_this()] {
    // Cleared before the flush takes the batch: clearing it afterwards would let a settle queued
    // in between see the flag still set, post nothing and stay queued.
    self->flush_posted_.store(false);
    std::lock_guard lock(self->library_mutex_);
    self->flush_settles_locked();
  });
}

// The batch is swapped out under pending_mutex_ and sent outside it, so queue_settle never waits
// for the sends.
void Engine::flush_settles_locked() {
  std::vector<PendingSettle> batch;
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_.empty()) return;
    batch.swap(pending_);
  }
  // When the connection is down the batch is dropped; there is nothing left to send it on.
  if (!connected()) return;
  int failed = AMQP_STATUS_OK;
  for (const auto& settle : batch) {
    // A channel closed meanwhile has settled its deliveries by closing.
    if (!live(*settle.state)) continue;
    const int status =
        settle.ack
            ? amqp_basic_ack(conn_, settle.state->number, settle.delivery_tag, 0)
            : amqp_basic_nack(conn_, settle.state->number, settle.delivery_tag, 0, settle.requeue);
    // The first failed send stops the batch; the rest is dropped, since the connection is about to
    // be failed.
    if (status != AMQP_STATUS_OK) {
      failed = status;
      break;
    }
  }
  if (failed == AMQP_STATUS_OK) return;
  // The connection's objects are the I/O thread's, and this may be a caller's thread.
  boost::asio::post(io_, [self = shared_from_this(), failed] {
    std::lock_guard lock(self->library_mutex_);
    // Rechecked because the connection may have failed between the failed send and this job.
    if (self->connected()) self->lost(failed);
  });
}

std::optional<Error> Engine::refusal(const ChannelState& channel) const {
  // Acquire pairs with set_closed's release so the reason read below is the one stored.
  if (channel.status.load(std::memory_order_acquire) != ChannelStatus::Open) {
    return Error(ErrorKind::ChannelClosed,
                 fmt::format("channel {} is closed: {}", channel.number, channel.close_reason()));
  }
  if (status() != ConnectionStatus::Connected) return not_connected();
  return std::nullopt;
}

void Engine::post_shutdown() {
  // Set before posting, so any post_channel_close job already queued skips its close.
  shutting_down.store(true);
  boost::asio::post(io_, [self = shared_from_this()] {
    std::lock_guard lock(self->library_mutex_);
    self->flush_settles_locked();
    // A short bound: the last handle may be going away on a caller's thread that waits for us.
    (void)self->close_connection(
        std::min(self->options_.rpc_timeout, std::chrono::milliseconds(1000)));
    self->release_connection();
    // Releasing the work guard lets io_.run return once the handlers still queued have finished.
    self->work_.reset();
  });
}

std::string Engine::close_reason() const {
  // A connected engine reports no reason even if reason_ still holds an older text.
  if (status() == ConnectionStatus::Connected) return {};
  std::lock_guard lock(reason_mutex_);
  return reason_;
}

Error Engine::not_connected() const {
  return Error(ErrorKind::ConnectionClosed,
               fmt::format("connection to {} is not open: {}", label_, close_reason()));
}

void Engine::after_job() {
  // Only one posted drain at a time; when it is pending nothing more is needed.
  if (!connected() || drain_posted_) return;
  // Frames or bytes the library has already read raise no socket readiness, so without this drain
  // they would wait for the next packet.
  if (amqp_frames_enqueued(conn_) || amqp_data_in_buffer(conn_)) {
    drain_posted_ = true;
    boost::asio::post(io_, [self = shared_from_this()] { self->drain(); });
  }
}

// The timer and the read wait are cancelled first, so their handlers see an error and do not touch
// the connection that is destroyed next.
void Engine::release_connection() {
  boost::system::error_code ignored;
  heartbeat_timer_.cancel();
  if (socket_wait_.is_open()) socket_wait_.close(ignored);
  if (conn_ != nullptr) {
    amqp_destroy_connection(conn_);
    conn_ = nullptr;
  }
}

// ---- connect / close ----

std::expected<void, Error> Engine::connect() {
  // Each failure path releases whatever part of the library was set up and stores the reason, so
  // close_reason and not_connected report it later.
  auto failed = [this](std::string why) {
    release_connection();
    std::lock_guard lock(reason_mutex_);
    reason_ = fmt::format("cannot connect to {}: {}", label_, why);
    return std::unexpected(Error(ErrorKind::ConnectFailed, reason_));
  };

  conn_ = amqp_new_connection();
  if (conn_ == nullptr) return failed("out of memory");
  amqp_socket_t* socket = nullptr;
  if (uri_.tls) {
    socket = amqp_ssl_socket_new(conn_);
    if (socket == nullptr) return failed("cannot create a TLS socket");
    // The system's root certificates (rabbitmq-c loads none by itself).
    auto* ctx = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
    if (ctx == nullptr || SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return failed("cannot load the system's root certificates");
    }
    // The broker's certificate and its hostname are both verified.
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 1);
  } else {
    socket = amqp_tcp_socket_new(conn_);
    if (socket == nullptr) return failed("cannot create a socket");
  }

  timeval connect_tv = to_timeval(options_.connect_timeout);
  if (uri_.tls) {
    // TLS connects through the library's own non-blocking open, bounded by the connect timeout.
    const int opened = amqp_socket_open_noblock(socket, uri_.host.c_str(), uri_.port, &connect_tv);
    if (opened != AMQP_STATUS_OK) return failed(status_text(opened));
  } else {
    // Our own connect for plain TCP: the library's loses the reason ("Connection refused").
    auto fd = open_tcp(uri_.host, uri_.port, options_.connect_timeout);
    if (!fd) return failed(fd.error());
    // The library's socket takes over the descriptor that open_tcp connected.
    amqp_tcp_socket_set_sockfd(socket, *fd);
  }
  // The same connect timeout bounds the AMQP handshake.
  amqp_set_handshake_timeout(conn_, &connect_tv);
  timeval rpc_tv = to_timeval(options_.rpc_timeout);
  // rpc_timeout bounds the wait for the reply to every synchronous request.
  amqp_set_rpc_timeout(conn_, &rpc_tv);

  // consumer_cancel_notify: the broker tells us when a consumer's queue goes away;
  // authentication_failure_close: a refused login comes back as 403 instead of a bare EOF.
  std::array<amqp_table_entry_t, 2> capabilities{};
  capabilities[0].key = amqp_cstring_bytes("consumer_cancel_notify");
  capabilities[0].value.kind = AMQP_FIELD_KIND_BOOLEAN;
  capabilities[0].value.value.boolean = 1;
  capabilities[1].key = amqp_cstring_bytes("authentication_failure_close");
  capabilities[1].value.kind = AMQP_FIELD_KIND_BOOLEAN;
  capabilities[1].value.value.boolean = 1;
  amqp_table_entry_t property{};
  property.key = amqp_cstring_bytes("capabilities");
  property.value.kind = AMQP_FIELD_KIND_TABLE;
  property.value.value.table.num_entries = static_cast<int>(capabilities.size());
  property.value.value.table.entries = capabilities.data();
  // One client property, "capabilities", holding the nested table; both arrays live on this stack
  // frame until login returns.
  amqp_table_t properties{1, &property};

  const amqp_rpc_reply_t login = amqp_login_with_properties(
      conn_, uri_.vhost.c_str(), 0, FRAME_MAX, static_cast<int>(options_.heartbeat.count()),
      &properties, AMQP_SASL_METHOD_PLAIN, uri_.user.c_str(), uri_.password.c_str());
  if (login.reply_type != AMQP_RESPONSE_NORMAL) {
    if (login.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION &&
        login.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      const auto* close = static_cast<const amqp_connection_close_t*>(login.reply.decoded);
      amqp_connection_close_ok_t ok{};
      // A refused login is answered with close-ok before the connection is released; the send's
      // result does not matter because the connection is given up either way.
      amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      return failed("refused by broker: " +
                    describe_reply(close->reply_code, text_of(close->reply_text)));
    }
    if (login.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
      return failed(status_text(login.library_error));
    }
    return failed("the broker ended the handshake");
  }

  // socket_wait_ gets its own copy of the descriptor, so closing it, as fail_connection does,
  // never closes the library's.
  const int fd = ::dup(amqp_get_sockfd(conn_));
  if (fd < 0) return failed(fmt::format("dup: {}", std::strerror(errno)));
  boost::system::error_code ec;
  socket_wait_.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return failed(ec.message());
  }
  heartbeat_.store(amqp_get_heartbeat(conn_));
  const int channel_max = amqp_get_channel_max(conn_);
  channel_max_ =
      channel_max <= 0 || channel_max > 65535 ? 65535 : static_cast<std::uint16_t>(channel_max);
  // Connected is stored last, with release, so other threads that read it see a finished setup;
  // arm_read and arm_heartbeat both return early unless connected.
  status_.store(ConnectionStatus::Connected, std::memory_order_release);
  arm_read();
  arm_heartbeat();
  return {};
}

std::expected<void, Error> Engine::close_connection(
    std::optional<std::chrono::milliseconds> timeout) {
  // Nothing is open, so there is nothing to close and the call succeeds.
  if (!connected()) return {};
  // While Closing, refusal already turns away new settlements.
  status_.store(ConnectionStatus::Closing, std::memory_order_release);
  timeval tv = to_timeval(timeout.value_or(options_.rpc_timeout));
  // The shorter bound also stays set afterwards, but the connection is failed right after this
  // call.
  amqp_set_rpc_timeout(conn_, &tv);
  const amqp_rpc_reply_t reply = amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
  // A client close ends the consumers without an error item and without shutting the socket down.
  fail_connection(Error(ErrorKind::ConnectionClosed, "closed by the client"), false);
  if (reply.reply_type != AMQP_RESPONSE_NORMAL &&
      reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
    return std::unexpected(
        Error(ErrorKind::ConnectionLost, fmt::format("connection to {} lost while closing: {}",
                                                     label_, status_text(reply.library_error))));
  }
  return {};
}

// ---- failures ----

void Engine::fail_connection(const Error& reason, bool stream_error) {
  // Only the first failure counts; later ones keep its reason.
  if (status() == ConnectionStatus::Closed) return;
  {
    std::lock_guard lock(reason_mutex_);
    reason_ = reason.message();
  }
  // The reason is stored before the release-store of Closed, so a reader that sees Closed finds
  // it.
  status_.store(ConnectionStatus::Closed, std::memory_order_release);
  for (auto& [number, record] : channels_) {
    record.state->set_closed(reason.message());
    for (auto& consumer : record.consumers) {
      // For a stream error each consumer gets the error item and then its end, so next returns the
      // error once and then nothing.
      if (stream_error) consumer->push(std::unexpected(reason));
      consumer->end();
    }
  }
  channels_.clear();
  heartbeat_timer_.cancel();
  if (socket_wait_.is_open()) {
    // End the TCP connection now: the library's own descriptor stays open until release.
    if (stream_error) ::shutdown(socket_wait_.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    socket_wait_.close(ignored);
  }
  // rabbitmq-c is released later, after the handler that is using it has returned.
  boost::asio::post(io_, [self = shared_from_this()] {
    std::lock_guard lock(self->library_mutex_);
    // Released only if the connection is still Closed when the job runs.
    if (self->status() == ConnectionStatus::Closed) self->release_connection();
  });
}

// The error is returned as well, so callers can report the same value they failed the connection
// with.
Error Engine::lost(int status) {
  Error error(ErrorKind::ConnectionLost,
              fmt::format("connection to {} lost: {}", label_, status_text(status)));
  fail_connection(error, true);
  return error;
}

Error Engine::on_connection_close(const amqp_connection_close_t& close) {
  amqp_connection_close_ok_t ok{};
  // The broker's close is answered with close-ok before the connection is failed.
  amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
  Error error(
      ErrorKind::ConnectionClosed,
      "connection closed by broker: " + describe_reply(close.reply_code, text_of(close.reply_text)),
      close.reply_code);
  fail_connection(error, false);
  return error;
}

Error Engine::on_channel_close(std::uint16_t channel, const amqp_channel_close_t& close) {
  Error error(
      ErrorKind::ChannelClosed,
      "channel closed by broker: " + describe_reply(close.reply_code, text_of(close.reply_text)),
      close.reply_code);
  // rabbitmq-c never answers this itself; without the answer the number stays blocked.
  amqp_channel_close_ok_t ok{};
  const int sent = amqp_send_method(conn_, channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
  // The channel is closed locally whether or not the answer was sent.
  close_record(channel, error.message());
  // A failed answer also means the connection is lost.
  if (sent != AMQP_STATUS_OK) lost(sent);
  return error;
}

// Maps a failed reply and also tears down what it reports: a channel close closes only that
// channel, a connection close fails the connection, and any other broker method, library error or
// missing reply counts as a lost connection.
Error Engine::rpc_error(std::uint16_t channel, const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        return on_channel_close(channel,
                                *static_cast<const amqp_channel_close_t*>(reply.reply.decoded));
      }
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        return on_connection_close(
            *static_cast<const amqp_connection_close_t*>(reply.reply.decoded));
      }
      return lost(AMQP_STATUS_WRONG_METHOD);
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return lost(reply.library_error);
    default:
      return lost(AMQP_STATUS_CONNECTION_CLOSED);
  }
}

void Engine::close_record(std::uint16_t channel, const std::string& why) {
  const auto it = channels_.find(channel);
  // An unknown number is ignored, so closing twice is harmless.
  if (it == channels_.end()) return;
  it->second.state->set_closed(why);
  for (auto& consumer : it->second.consumers)
    consumer->end();
  channels_.erase(it);
}

std::expected<Engine::ChannelRecord*, Error> Engine::live(const ChannelState& channel) {
  const auto it = channels_.find(channel.number);
  // The pointer comparison refuses an old handle whose number was reused: channel 1 closed and
  // reopened as 1 has a new state, so the old handle's requests fail as ChannelClosed.
  if (it == channels_.end() || it->second.state.get() != &channel) {
    return std::unexpected(
        Error(ErrorKind::ChannelClosed,
              fmt::format("channel {} is closed: {}", channel.number, channel.close_reason())));
  }
  if (!connected()) return std::unexpected(not_connected());
  return &it->second;
}

// The checks are computed by the caller before this call; the first one that holds an error is
// returned, in the order given.
std::expected<Engine::ChannelRecord*, Error> Engine::admit(const ChannelState& channel,
                                                           Checks checks) {
  for (const auto& check : checks) {
    if (check) return std::unexpected(*check);
  }
  return live(channel);
}

// answered is false when the send returned no decoded reply; a NORMAL reply then still goes to
// rpc_error and falls to its default case, a lost connection.
std::optional<Error> Engine::reply_error(std::uint16_t channel, bool answered) {
  const amqp_rpc_reply_t reply = amqp_get_rpc_reply(conn_);
  if (reply.reply_type == AMQP_RESPONSE_NORMAL && answered) return std::nullopt;
  return rpc_error(channel, reply);
}

// ---- reading ----

void Engine::arm_read() {
  // At most one read wait or posted drain is outstanding at a time.
  if (!connected() || wait_pending_ || drain_posted_) return;
  if (amqp_frames_enqueued(conn_) || amqp_data_in_buffer(conn_)) {
    // Already read by the library: the socket will not signal it again.
    drain_posted_ = true;
    boost::asio::post(io_, [self = shared_from_this()] { self->drain(); });
    return;
  }
  wait_pending_ = true;
  socket_wait_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                            // Cleared before drain, so the arm_read at drain's end can arm a new
                            // wait.
                            self->wait_pending_ = false;
                            // An error means the wait was cancelled or its descriptor closed;
                            // nothing is re-armed.
                            if (!ec) self->drain();
                          });
}

void Engine::arm_heartbeat() {
  // The heartbeat is in seconds: 60 gives a wake-up every 30000 ms, and 0 arms no timer.
  const int heartbeat = heartbeat_.load();
  if (heartbeat <= 0 || !connected()) return;
  // The library sends and checks heartbeats only inside its reads: call in twice a period.
  heartbeat_timer_.expires_after(std::chrono::milliseconds(std::max(heartbeat * 500, 250)));
  heartbeat_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->connected()) return;
    // Drained even without socket traffic so the library gets to send its heartbeat and notice a
    // missed one.
    self->drain();
    self->arm_heartbeat();
  });
}

void Engine::drain() {
  std::lock_guard lock(library_mutex_);
  drain_locked();
}

void Engine::drain_locked() {
  // This drain is now running, so a later arm_read or after_job may post another.
  drain_posted_ = false;
  for (int handled = 0; connected(); ++handled) {
    // After MAX_FRAMES_PER_TURN frames the rest go to a posted drain, letting queued jobs run in
    // between; that drain then flushes and re-arms.
    if (handled == MAX_FRAMES_PER_TURN) {
      drain_posted_ = true;
      boost::asio::post(io_, [self = shared_from_this()] { self->drain(); });
      return;
    }
    amqp_frame_t frame;
    // Not zero: an immediate deadline would skip the library's heartbeat-timeout check.
    timeval tv{0, 1};
    const int status = amqp_simple_wait_frame_noblock(conn_, &frame, &tv);
    // A timeout means no complete frame is ready now; the loop ends normally.
    if (status == AMQP_STATUS_TIMEOUT) break;
    if (status != AMQP_STATUS_OK) {
      lost(status);
      return;
    }
    dispatch(frame);
  }
  if (!connected()) return;
  // Settlements queued while frames were read go out at the end of each turn.
  flush_settles_locked();
  // The library's buffers are released only when no frames are waiting in them.
  if (!amqp_frames_enqueued(conn_)) amqp_maybe_release_buffers(conn_);
  // Re-arms the wait, or posts another drain when frames are still buffered.
  arm_read();
}

void Engine::dispatch(const amqp_frame_t& frame) {
  // Only method frames are routed; content frames are read inside on_deliver.
  if (frame.frame_type != AMQP_FRAME_METHOD) return;  // heartbeats, stray content
  const void* decoded = frame.payload.method.decoded;
  switch (frame.payload.method.id) {
    case AMQP_CONNECTION_CLOSE_METHOD:
      on_connection_close(*static_cast<const amqp_connection_close_t*>(decoded));
      return;
    case AMQP_CHANNEL_CLOSE_METHOD:
      on_channel_close(frame.channel, *static_cast<const amqp_channel_close_t*>(decoded));
      return;
    case AMQP_BASIC_DELIVER_METHOD:
      on_deliver(frame.channel, *static_cast<const amqp_basic_deliver_t*>(decoded));
      return;
    case AMQP_BASIC_CANCEL_METHOD:
      on_cancel(frame.channel, *static_cast<const amqp_basic_cancel_t*>(decoded));
      return;
    case AMQP_CHANNEL_FLOW_METHOD: {
      amqp_channel_flow_ok_t ok{};
      ok.active = static_cast<const amqp_channel_flow_t*>(decoded)->active;
      // The flow request is answered with the same active flag.
      const int sent = amqp_send_method(conn_, frame.channel, AMQP_CHANNEL_FLOW_OK_METHOD, &ok);
      if (sent != AMQP_STATUS_OK) lost(sent);
      return;
    }
    default:
      return;
  }
}

void Engine::on_deliver(std::uint16_t channel, const amqp_basic_deliver_t& deliver) {
  RawDelivery raw;
  const std::string tag = text_of(deliver.consumer_tag);
  raw.delivery_tag = deliver.delivery_tag;
  raw.redelivered = deliver.redelivered != 0;
  raw.exchange = text_of(deliver.exchange);
  raw.routing_key = text_of(deliver.routing_key);

  amqp_message_t message;
  // Reads the delivery's header and body frames from the same channel.
  const amqp_rpc_reply_t read = amqp_read_message(conn_, channel, &message, 0);
  if (read.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION) {
    // A broker close that arrives instead of the content is handled like a failed reply; the
    // delivery is dropped.
    rpc_error(channel, read);
    return;
  }
  if (read.reply_type != AMQP_RESPONSE_NORMAL) {
    // Unexpected frame: the library put it back; the delivery is lost with its channel.
    if (read.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
        read.library_error == AMQP_STATUS_UNEXPECTED_STATE) {
      return;
    }
    rpc_error(channel, read);
    return;
  }
  raw.body = text_of(message.body);
  amqp_destroy_message(&message);

  const auto it = channels_.find(channel);
  // A delivery for a channel or a tag with no registered consumer is dropped without being
  // settled.
  if (it == channels_.end()) return;
  for (auto& consumer : it->second.consumers) {
    if (consumer->tag == tag) {
      consumer->push(std::move(raw));
      return;
    }
  }
}

void Engine::on_cancel(std::uint16_t channel, const amqp_basic_cancel_t& cancel) {
  const std::string tag = text_of(cancel.consumer_tag);
  // A cancel that asks for an answer gets cancel-ok carrying the same tag before the consumer is
  // ended.
  if (!cancel.nowait) {
    amqp_basic_cancel_ok_t ok{};
    ok.consumer_tag = cancel.consumer_tag;
    const int sent = amqp_send_method(conn_, channel, AMQP_BASIC_CANCEL_OK_METHOD, &ok);
    if (sent != AMQP_STATUS_OK) {
      lost(sent);
      return;
    }
  }
  const auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  auto& consumers = it->second.consumers;
  for (auto c = consumers.begin(); c != consumers.end(); ++c) {
    if ((*c)->tag == tag) {
      (*c)->end();
      // Removed so later deliveries for this tag no longer reach the ended stream.
      consumers.erase(c);
      return;
    }
  }
}

// ---- channel methods ----

template <typename Send>
std::expected<void, Error> Engine::rpc(const ChannelState& channel, Checks checks, Send send) {
  auto record = admit(channel, checks);
  if (!record) return std::unexpected(record.error());
  send();
  // answered is true: the caller's send returns nothing to check, so only the library's last reply
  // decides.
  if (auto failed = reply_error(channel.number, true)) return std::unexpected(std::move(*failed));
  return {};
}

template <typename Send, typename Done>
Engine::RpcResult<Send, Done> Engine::rpc(const ChannelState& channel, Checks checks, Send send,
                                          Done done) {
  auto record = admit(channel, checks);
  if (!record) return std::unexpected(record.error());
  const auto* ok = send();
  // A null ok means the library decoded no reply, which reply_error treats as a failure.
  if (auto failed = reply_error(channel.number, ok != nullptr)) {
    return std::unexpected(std::move(*failed));
  }
  // done's return type decides: a void done yields an empty success, otherwise its value is the
  // result.
  if constexpr (std::is_void_v<typename RpcResult<Send, Done>::value_type>) {
    done(**record, *ok);
    return {};
  } else {
    return done(**record, *ok);
  }
}

std::expected<std::shared_ptr<ChannelState>, Error> Engine::open_channel() {
  if (!connected()) return std::unexpected(not_connected());
  // The lowest free number: each number ever used keeps a memory pool in the library.
  std::uint32_t number = 1;
  // If channels_ iterates keys in ascending order, this stops at the first gap: used {1, 2, 4}
  // gives 3 and used {1, 2, 3} gives 4.
  for (const auto& [used, record] : channels_) {
    if (used != number) break;
    ++number;
  }
  // number is 32-bit so that, with all 65535 numbers used, it reaches 65536 instead of wrapping to
  // 0 and fails here.
  if (number > channel_max_) {
    return std::unexpected(Error(
        ErrorKind::InvalidArgument,
        fmt::format("all {} channels of the connection to {} are in use", channel_max_, label_)));
  }
  const auto n = static_cast<std::uint16_t>(number);
  amqp_channel_open(conn_, n);
  if (auto failed = reply_error(n, true)) return std::unexpected(std::move(*failed));
  auto state = std::make_shared<ChannelState>(n);
  // The record is created only after open-ok, so a refused open leaves no entry.
  channels_.emplace(n, ChannelRecord{state, {}});
  channels_opened_.fetch_add(1);
  return state;
}

std::expected<void, Error> Engine::close_channel(const std::shared_ptr<ChannelState>& state) {
  const auto it = channels_.find(state->number);
  // A stale, already closed or disconnected handle has nothing to close and succeeds.
  if (it == channels_.end() || it->second.state != state || !connected()) return {};
  // From Closing on, refusal turns away settlements for this channel.
  state->status.store(ChannelStatus::Closing, std::memory_order_release);
  const amqp_rpc_reply_t reply = amqp_channel_close(conn_, state->number, AMQP_REPLY_SUCCESS);
  if (reply.reply_type == AMQP_RESPONSE_NORMAL) {
    close_record(state->number, "closed by the client");
    return {};
  }
  Error error = rpc_error(state->number, reply);
  // The record is closed in either case, with the failure's text as the reason.
  close_record(state->number, error.message());
  // A close from the broker that crossed ours still leaves the channel closed.
  if (error.kind() == ErrorKind::ChannelClosed) return {};
  return std::unexpected(std::move(error));
}

std::expected<void, Error> Engine::exchange_declare(const ChannelState& channel,
                                                    const std::string& name,
                                                    const std::string& type,
                                                    const ExchangeDeclareOptions& options,
                                                    const FieldTable& arguments) {
  return rpc(channel,
             {check_short("the exchange name", name), check_short("the exchange type", type),
              check_table(arguments)},
             [&] {
               TableView table(arguments);
               amqp_exchange_declare(conn_, channel.number, bytes(name), bytes(type),
                                     options.passive, options.durable, options.auto_delete,
                                     options.internal, table.get());
             });
}

std::expected<void, Error> Engine::exchange_delete(const ChannelState& channel,
                                                   const std::string& name) {
  return rpc(channel, {check_short("the exchange name", name)},
             [&] { amqp_exchange_delete(conn_, channel.number, bytes(name), 0); });
}

std::expected<QueueInfo, Error> Engine::queue_declare(const ChannelState& channel,
                                                      const std::string& name,
                                                      const QueueDeclareOptions& options,
                                                      const FieldTable& arguments) {
  return rpc(
      channel, {check_short("the queue name", name), check_table(arguments)},
      [&] {
        TableView table(arguments);
        return amqp_queue_declare(conn_, channel.number, bytes(name), options.passive,
                                  options.durable, options.exclusive, options.auto_delete,
                                  table.get());
      },
      [](ChannelRecord&, const amqp_queue_declare_ok_t& ok) {
        // The broker may have named the queue, so the returned name is the one to use.
        return QueueInfo{text_of(ok.queue), ok.message_count, ok.consumer_count};
      });
}

std::expected<void, Error> Engine::queue_bind(const ChannelState& channel, const std::string& queue,
                                              const std::string& exchange,
                                              const std::string& routing_key,
                                              const FieldTable& arguments) {
  return rpc(channel,
             {check_short("the queue name", queue), check_short("the exchange name", exchange),
              check_short("the routing key", routing_key), check_table(arguments)},
             [&] {
               TableView table(arguments);
               amqp_queue_bind(conn_, channel.number, bytes(queue), bytes(exchange),
                               bytes(routing_key), table.get());
             });
}

std::expected<std::uint32_t, Error> Engine::queue_delete(const ChannelState& channel,
                                                         const std::string& name,
                                                         const QueueDeleteOptions& options) {
  return rpc(
      channel, {check_short("the queue name", name)},
      [&] {
        return amqp_queue_delete(conn_, channel.number, bytes(name), options.if_unused,
                                 options.if_empty);
      },
      [](ChannelRecord&, const amqp_queue_delete_ok_t& ok) { return ok.message_count; });
}

std::expected<void, Error> Engine::basic_qos(const ChannelState& channel,
                                             std::uint16_t prefetch_count, bool global) {
  return rpc(channel, {},
             [&] { amqp_basic_qos(conn_, channel.number, 0, prefetch_count, global); });
}

std::expected<void, Error> Engine::basic_consume(const ChannelState& channel,
                                                 const std::shared_ptr<ConsumerState>& consumer,
                                                 const std::string& queue, const std::string& tag,
                                                 const ConsumeOptions& options,
                                                 const FieldTable& arguments) {
  return rpc(
      channel,
      {check_short("the queue name", queue), check_short("the consumer tag", tag),
       check_table(arguments)},
      [&] {
        TableView table(arguments);
        // The broker's tag may differ from the one asked for (for example when it was empty), so
        // the registered tag comes from consume-ok.
        return amqp_basic_consume(conn_, channel.number, bytes(queue), bytes(tag), options.no_local,
                                  options.no_ack, options.exclusive, table.get());
      },
      [&](ChannelRecord& record, const amqp_basic_consume_ok_t& ok) {
        // Deliveries that came with the reply are still queued in the library: registering
        // now, before the next read, loses none of them.
        consumer->tag = text_of(ok.consumer_tag);
        record.consumers.push_back(consumer);
      });
}

// No reply to wait for: a failed send is a lost connection.
std::expected<void, Error> Engine::basic_publish(const ChannelState& channel,
                                                 const std::string& exchange,
                                                 const std::string& routing_key,
                                                 const std::string& body,
                                                 const PublishOptions& options) {
  auto admitted = admit(channel, {check_short("the exchange name", exchange),
                                  check_short("the routing key", routing_key),
                                  check_short("the content type", options.content_type)});
  if (!admitted) return std::unexpected(admitted.error());
  amqp_basic_properties_t properties{};
  // An empty content type is not sent at all.
  if (!options.content_type.empty()) {
    properties._flags |= AMQP_BASIC_CONTENT_TYPE_FLAG;
    properties.content_type = bytes(options.content_type);
  }
  if (options.persistent) {
    properties._flags |= AMQP_BASIC_DELIVERY_MODE_FLAG;
    // Delivery mode 2 marks the message persistent.
    properties.delivery_mode = 2;
  }
  // The mandatory and immediate flags are always 0.
  const int status = amqp_basic_publish(conn_, channel.number, bytes(exchange), bytes(routing_key),
                                        0, 0, &properties, bytes(body));
  // lost fails the connection and returns the error that was used.
  if (status != AMQP_STATUS_OK) return std::unexpected(lost(status));
  return {};
}

// ---- handles ----

std::expected<std::shared_ptr<ConnectionCore>, Error> ConnectionCore::start(
    Uri uri, ConnectOptions options) {
  // Computed before uri is moved into the engine, for the error texts below.
  const std::string label = uri.broker_label();
  auto refused = [&](const std::string& why) {
    return std::unexpected(
        Error(ErrorKind::ConnectFailed, fmt::format("cannot connect to {}: {}", label, why)));
  };
  try {
    // Creating the engine or the thread can throw; each known exception becomes a ConnectFailed
    // error.
    return std::make_shared<ConnectionCore>(std::make_shared<Engine>(std::move(uri), options));
  } catch (const boost::system::system_error& e) {
    return refused(e.code().message());
  } catch (const std::system_error& e) {
    return refused(e.code().message());
  } catch (const std::bad_alloc&) {
    return refused("out of memory");
  }
}

ConnectionCore::ConnectionCore(std::shared_ptr<Engine> e) : engine(std::move(e)) {
  // The thread holds its own reference to the engine, so the engine outlives the core while the
  // thread runs.
  thread = std::thread([engine = engine] { engine->run(); });
}

ConnectionCore::~ConnectionCore() {
  engine->post_shutdown();
  // When the last core reference is dropped on the engine's own thread, joining would wait on
  // itself, so the thread is detached.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // the thread holds the engine itself
  } else {
    thread.join();
  }
}

ChannelHandle::~ChannelHandle() {
  // Only a channel still open gets a posted close; one already closed or closing is left as it is.
  if (state->status.load() == ChannelStatus::Open) core->engine->post_channel_close(state);
}

}  // namespace platform::amqp::detail
