/*
 * Connects a WebSocket client and runs all later work on one session through a strand.
 * connect_with parses the URL and spawns run_connect on a new strand, which resolves the host,
 * tries each endpoint in turn and hands the socket to the plain or TLS handshake, while outer
 * cancellation is routed to the shared ConnectState. Connection wraps the resulting Session: read
 * and send post requests onto the strand, where one read waiter, a read-ahead frame queue and a
 * FIFO of sends are kept, and each result is posted back to the awaiting coroutine's executor.
 * Destroying or overwriting a Connection calls release, which aborts at once or bounds the closing
 * handshake with a timer.
 */
#include "platform_websocket/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform_websocket/testing.hpp"
#include "platform_websocket/url.hpp"
#include "resolve.hpp"
#include "session.hpp"

namespace platform::websocket {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace detail {
namespace {

// RFC 6455 limits control frame payloads to 125 bytes; begin_send rejects larger pongs against
// this.
constexpr std::size_t MAX_CONTROL_PAYLOAD = 125;

// Completes handler on its own executor, never inline.
template <class Handler, class Result>
void complete(const Strand& fallback, Handler handler, Result result) {
  // The strand is used only when the handler carries no executor of its own; posting keeps the
  // handler from running inside the caller's stack.
  auto executor = asio::get_associated_executor(handler, fallback);
  asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
    std::move(handler)(std::move(result));
  });
}

// Handlers stored by the session already post to their caller's executor.
template <class Result>
void finish(asio::any_completion_handler<void(Result)> handler, Result result) {
  // Called directly, since resume_on_own_executor has already wrapped the handler in a post.
  std::move(handler)(std::move(result));
}

std::unexpected<Error> failure(ErrorKind kind, std::string_view detail = {}) {
  return std::unexpected(Error(kind, detail));
}

}  // namespace

// System-category codes get the numeric code appended as "message (os error N)"; other categories
// keep only the message.
Error io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return Error(ErrorKind::Io, fmt::format("{} (os error {})", ec.message(), ec.value()));
  }
  return Error(ErrorKind::Io, ec.message());
}

// close_bound_ runs on the strand, so its expiry handler is serialized with every other change to
// session state.
Session::Session(Strand strand, int fd, std::string status)
    : strand_(std::move(strand)), fd_(fd), status_(std::move(status)), close_bound_(strand_) {}

void Session::install_cancel(asio::cancellation_slot slot, std::uint64_t id,
                             void (Session::*cancel)(std::uint64_t)) {
  // Without a connected slot the caller cannot cancel, so nothing is installed.
  if (!slot.is_connected()) return;
  // The slot may fire after the operation ended: the posted call then finds no such id.
  slot.assign([weak = weak_from_this(), strand = strand_, id, cancel](asio::cancellation_type_t) {
    // The slot may fire on any thread; posting to the strand serializes the cancel, and the weak
    // pointer skips a session that is already gone.
    asio::post(strand, [weak, id, cancel] {
      if (auto self = weak.lock()) ((*self).*cancel)(id);
    });
  });
}

void Session::async_read(ReadHandler handler, asio::cancellation_slot slot) {
  // The id ties the cancellation slot to this one read, so a late cancel cannot hit a later read.
  const std::uint64_t id = next_id_++;
  install_cancel(slot, id, &Session::cancel_read);
  // The shared pointer keeps the session alive until the strand runs begin_read.
  asio::post(strand_, [self = shared_from_this(), id, handler = std::move(handler)]() mutable {
    self->begin_read(id, std::move(handler));
  });
}

void Session::async_send(SendKind kind, std::string payload, SendHandler handler,
                         asio::cancellation_slot slot) {
  const std::uint64_t id = next_id_++;
  install_cancel(slot, id, &Session::cancel_send);
  asio::post(strand_,
             [self = shared_from_this(),
              send = PendingSend{id, kind, std::move(payload), std::move(handler)}]() mutable {
               self->begin_send(std::move(send));
             });
}

// Runs on the strand: drops queued frames, then either aborts at once or gives the closing
// handshake CLOSE_TIMEOUT before aborting.
void Session::release() {
  asio::post(strand_, [self = shared_from_this()] {
    self->released_ = true;
    self->frames_.clear();
    self->update_hold();  // a held read would keep the closing handshake from its answer
    if (self->close_done_) return;
    // Abort now when no close frame will go out: none was requested, or one was requested after
    // reading had already ended and pump will never start it.
    if (!self->close_started_ && (!self->close_requested_ || self->ended_)) {
      self->abort();
      return;
    }
    // The close frame waits behind a write, ours or the pong that Beast writes inside the
    // read, which a peer that reads nothing holds until the write timeout; Beast's own
    // close timer starts only once the frame is being written.
    self->close_bound_.expires_after(CLOSE_TIMEOUT);
    // close_finished cancels this timer, so a finished close sees an error code and is never
    // aborted; the close_done_ check covers a finish that races with expiry.
    self->close_bound_.async_wait([self](boost::system::error_code ec) {
      if (!ec && !self->close_done_) self->abort();
    });
  });
}

// Called once the closing handshake completes; cancelling close_bound_ stops release's timer from
// aborting the stream afterwards.
void Session::close_finished() {
  close_done_ = true;
  close_bound_.cancel();
}

// Only one read may wait at a time. Queued frames are served before an ended stream's error, so
// messages received before a failure are still delivered.
void Session::begin_read(std::uint64_t id, ReadHandler handler) {
  if (read_waiter_) {
    finish(std::move(handler),
           ReadResult(failure(ErrorKind::Protocol, "Another read is already pending")));
  } else if (!frames_.empty()) {
    deliver_front(std::move(handler));
  } else if (ended_) {
    finish(std::move(handler), ReadResult(std::unexpected(*ended_)));
  } else {
    read_waiter_ = PendingRead{id, std::move(handler)};
    maybe_read();
  }
}

void Session::cancel_read(std::uint64_t id) {
  // An id that no longer matches the waiting read is how a cancel arriving after completion is
  // dropped.
  if (!read_waiter_ || read_waiter_->id != id) return;
  ReadHandler handler = std::move(read_waiter_->handler);
  read_waiter_.reset();
  finish(std::move(handler), ReadResult(failure(ErrorKind::Cancelled)));
}

void Session::deliver_front(ReadHandler handler) {
  Frame frame = std::move(frames_.front());
  frames_.pop_front();
  // Popping may bring the queue below MAX_QUEUED_FRAMES, so reading is released before the next
  // read ahead is started.
  update_hold();
  // The stream layer has already answered this ping; remember it for send_pong.
  if (frame.kind == FrameKind::Ping) {
    // Any non-ping delivery clears this, so begin_send skips only a pong that answers the ping
    // read last.
    answered_ping_ = frame.payload;
  } else {
    answered_ping_.reset();
  }
  finish(std::move(handler), ReadResult(std::move(frame)));
  maybe_read();
}

void Session::maybe_read() {
  // Read ahead by one message, so pings are answered while the caller is busy.
  if (reading_ || ended_ || !frames_.empty()) return;
  // reading_ stays true until message_done or reading_failed, so at most one stream read is in
  // flight.
  reading_ = true;
  start_read();
}

// Holds stream reads while MAX_QUEUED_FRAMES or more frames wait, and lets them go once the queue
// drops below that or the session is released; hold_reads is called only on a change. With a limit
// of 4, queuing the fourth frame holds and delivering one releases.
void Session::update_hold() {
  const bool full = !released_ && frames_.size() >= MAX_QUEUED_FRAMES;
  if (full == reads_held_) return;
  reads_held_ = full;
  hold_reads(full);
}

void Session::frame_arrived(Frame frame) {
  if (released_ && !read_waiter_) return;  // nobody will read it
  frames_.push_back(std::move(frame));
  // The peak queue length is kept for testing::most_queued_frames.
  if (frames_.size() > most_queued_.load()) most_queued_ = frames_.size();
  if (read_waiter_) {
    ReadHandler handler = std::move(read_waiter_->handler);
    read_waiter_.reset();
    deliver_front(std::move(handler));
  } else {
    update_hold();
  }
}

void Session::message_done(Frame frame) {
  // Clearing reading_ first lets deliver_front's maybe_read start the next read ahead.
  reading_ = false;
  frame_arrived(std::move(frame));
}

void Session::reading_failed(Error error) {
  reading_ = false;
  // The error stays in ended_ and is handed to every later read once the queue is drained.
  ended_ = std::move(error);
  if (read_waiter_ && frames_.empty()) {
    ReadHandler handler = std::move(read_waiter_->handler);
    read_waiter_.reset();
    finish(std::move(handler), ReadResult(std::unexpected(*ended_)));
  }
}

void Session::begin_send(PendingSend send) {
  if (send.kind == SendKind::Close) {
    // Done for the caller at once, even while a write is under way: a stop must not wait
    // for a peer that has stopped reading.
    if (close_requested_ || ended_) {
      finish(std::move(send.handler), SendResult(failure(ErrorKind::AlreadyClosed)));
      return;
    }
    close_requested_ = true;
    finish(std::move(send.handler), SendResult());
    pump();
    return;
  }
  // Text and pong sends after a close request fail, even before the close frame is written.
  if (close_requested_) {
    finish(std::move(send.handler), SendResult(failure(ErrorKind::AlreadyClosed)));
    return;
  }
  // The stream layer already sent this pong when the ping was read, so the caller is told it is
  // done without writing again.
  if (send.kind == SendKind::Pong && answered_ping_ == send.payload) {
    answered_ping_.reset();
    finish(std::move(send.handler), SendResult());
    return;
  }
  if (send.kind == SendKind::Pong && send.payload.size() > MAX_CONTROL_PAYLOAD) {
    finish(std::move(send.handler),
           SendResult(failure(ErrorKind::Protocol,
                              "Control frame too big (payload must be 125 bytes or less)")));
    return;
  }
  // pump writes queued sends one at a time, in request order.
  sends_.push_back(std::move(send));
  pump();
}

void Session::cancel_send(std::uint64_t id) {
  auto queued = std::find_if(sends_.begin(), sends_.end(),
                             [id](const PendingSend& send) { return send.id == id; });
  // A send still queued is removed and fails with Cancelled.
  if (queued != sends_.end()) {
    SendHandler handler = std::move(queued->handler);
    sends_.erase(queued);
    finish(std::move(handler), SendResult(failure(ErrorKind::Cancelled)));
  } else if (current_send_ && current_send_->id == id && current_send_->handler) {
    // The frame is partly written: it goes out whole, only the caller stops waiting.
    finish(std::move(current_send_->handler), SendResult(failure(ErrorKind::Cancelled)));
  }
}

// Starts the next queued send only when no write is in progress; sends taken after the close began
// or the stream ended fail with AlreadyClosed. Once nothing is written or queued, a requested
// close starts, so the close frame follows every earlier send.
void Session::pump() {
  while (!writing_ && !sends_.empty()) {
    PendingSend send = std::move(sends_.front());
    sends_.pop_front();
    if (close_started_ || ended_) {
      finish(std::move(send.handler), SendResult(failure(ErrorKind::AlreadyClosed)));
    } else {
      current_send_ = std::move(send);
      writing_ = true;
      start_write(current_send_->kind, current_send_->payload);
    }
  }
  if (close_requested_ && !close_started_ && !writing_ && sends_.empty() && !ended_) {
    close_started_ = true;
    start_close();
  }
}

// Completion of the write pump started: frees the writer, answers the caller if its handler is
// still there, and starts what is queued next, which may be the close.
void Session::write_done(SendResult result) {
  writing_ = false;
  if (current_send_ && current_send_->handler) {
    finish(std::move(current_send_->handler), std::move(result));
  }
  current_send_.reset();
  pump();
}

namespace {

// Each step rechecks state->cancelled after its await, since an abort only ends the wait.
// Endpoints are tried in resolver order; the last error is reported if all fail, or host_not_found
// if none were found.
asio::awaitable<OpenResult> run_connect(Url url, std::uint16_t port,
                                        std::shared_ptr<ConnectState> state, Strand strand,
                                        std::optional<std::string> roots_pem) {
  try {
    Endpoints endpoints;
    {
      // The lookup itself cannot be stopped: an abort only ends the wait for it.
      if (state->cancelled) co_return failure(ErrorKind::Cancelled);
      asio::cancellation_signal abandon;
      // The hook and the signal share this block, so neither outlives the lookup.
      AbortHook hook(*state, [&abandon] { abandon.emit(asio::cancellation_type::terminal); });
      auto found = co_await resolve(url.host, port, abandon.slot());
      if (state->cancelled) co_return failure(ErrorKind::Cancelled);
      if (!found) co_return std::unexpected(found.error());
      endpoints = std::move(*found);
    }

    tcp::socket socket(strand);
    boost::system::error_code last = asio::error::host_not_found;
    bool connected = false;
    {
      // Closing the socket on abort ends a pending async_connect with an error, and the check
      // after it then reports Cancelled.
      AbortHook hook(*state, [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
      });
      for (const tcp::endpoint& endpoint : endpoints) {
        boost::system::error_code ignored;
        // The socket is closed before each attempt so a failed one is not reused.
        socket.close(ignored);
        auto [ec] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
        if (state->cancelled) co_return failure(ErrorKind::Cancelled);
        if (!ec) {
          connected = true;
          break;
        }
        last = ec;
      }
    }
    if (!connected) co_return std::unexpected(io_error(last));

    if (url.scheme == "ws") co_return co_await open_plain(std::move(socket), url, *state, strand);
    if (url.scheme == "wss") {
      if (!valid_server_name(url.host)) co_return failure(ErrorKind::Tls, "Invalid DNS name");
      // A null pointer means no extra root certificates were given.
      co_return co_await open_tls(std::move(socket), url, *state, strand,
                                  roots_pem ? &*roots_pem : nullptr);
    }
    co_return failure(ErrorKind::Url, "URL scheme not supported");
  } catch (const std::exception& e) {
    // Exceptions from any step become Io errors instead of leaving the coroutine.
    co_return failure(ErrorKind::Io, e.what());
  }
}

asio::awaitable<std::expected<Connection, Error>> connect_with(std::string text,
                                                               std::optional<std::string> roots_pem,
                                                               ConnectOptions options) {
  // Port and scheme are checked first, so an unsupported URL fails before any network work.
  auto url = parse_url(text);
  if (!url) co_return std::unexpected(url.error());
  const auto port = url->effective_port();
  if (!port) co_return failure(ErrorKind::Url, "URL scheme not supported");

  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto state = std::make_shared<ConnectState>();
  state->write_timeout = options.write_timeout;
  OpenResult opened =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(OpenResult)>(
          [&](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
              // Only a weak pointer is held: once the attempt is over and the state freed, a late
              // cancel does nothing.
              slot.assign([weak = std::weak_ptr(state), strand](asio::cancellation_type_t) {
                asio::post(strand, [weak] {
                  if (auto state = weak.lock()) state->cancel();
                });
              });
            }
            asio::co_spawn(strand,
                           run_connect(std::move(*url), *port, state, strand, std::move(roots_pem)),
                           [handler = std::move(handler), strand](std::exception_ptr error,
                                                                  OpenResult result) mutable {
                             // An exception escaping run_connect becomes a generic Io failure.
                             if (error)
                               result = failure(ErrorKind::Io, "connection attempt failed");
                             complete(strand, std::move(handler), std::move(result));
                           });
          },
          asio::use_awaitable);
  if (!opened) co_return std::unexpected(opened.error());
  co_return Connection(std::move(*opened));
}

// A handler for the session that resumes the awaiting coroutine on its own executor.
template <class Result, class Handler>
asio::any_completion_handler<void(Result)> resume_on_own_executor(Handler handler) {
  // use_awaitable handlers carry the awaiting coroutine's executor; the session can call the
  // wrapper from its strand while the coroutine resumes where it awaited.
  auto executor = asio::get_associated_executor(handler);
  return [handler = std::move(handler), executor](Result result) mutable {
    asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
  };
}

// Initiations hold plain pointers into the awaiting coroutine's frame: g++ 12 mishandles
// coroutine parameters of class types with owning members, and use_awaitable passes the
// initiation as one.
struct ReadInitiation {
  Session* session;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The awaiting coroutine's cancellation slot is handed on, so its cancel reaches this read's
    // id.
    session->async_read(resume_on_own_executor<ReadResult>(std::move(handler)), slot);
  }
};

struct SendInitiation {
  Session* session;
  SendKind kind;
  std::string* payload;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The initiation runs inside async_initiate while send's frame is alive, so the pointer still
    // refers to the payload when it is moved.
    session->async_send(kind, std::move(*payload),
                        resume_on_own_executor<SendResult>(std::move(handler)), slot);
  }
};

}  // namespace
}  // namespace detail

using detail::ReadResult;
using detail::SendKind;
using detail::SendResult;

Connection::Connection(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // The self check keeps a self-move from releasing its own session; the old session is released
  // before the other's is taken.
  if (this != &other) {
    if (session_) session_->release();
    session_ = std::move(other.session_);
  }
  return *this;
}

Connection::~Connection() {
  // The session can outlive this object: release's posted work and timer hold shared pointers
  // until the close finishes or is aborted.
  if (session_) session_->release();
}

asio::awaitable<std::expected<Frame, Error>> Connection::read() {
  // The local copy keeps the session alive across the await, even if this Connection is moved from
  // or destroyed meanwhile.
  std::shared_ptr<detail::Session> session = session_;
  if (!session) co_return std::unexpected(Error(ErrorKind::AlreadyClosed));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(ReadResult)>(
      detail::ReadInitiation{session.get()}, asio::use_awaitable);
}

namespace {

asio::awaitable<SendResult> send(std::shared_ptr<detail::Session> session, SendKind kind,
                                 std::string payload) {
  // A moved-from Connection has no session and fails with AlreadyClosed.
  if (!session) co_return std::unexpected(Error(ErrorKind::AlreadyClosed));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(SendResult)>(
      detail::SendInitiation{session.get(), kind, &payload}, asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::expected<void, Error>> Connection::send_text(std::string text) {
  co_return co_await send(session_, SendKind::Text, std::move(text));
}

asio::awaitable<std::expected<void, Error>> Connection::send_pong(std::string payload) {
  co_return co_await send(session_, SendKind::Pong, std::move(payload));
}

asio::awaitable<std::expected<void, Error>> Connection::send_close() {
  // Completes once the close is accepted, not once the frame is written.
  co_return co_await send(session_, SendKind::Close, {});
}

// After 30 s idle, keep-alive probes go out every 10 s; the probe count is left at the system
// default. Returns false with no socket or when a keep-alive option fails.
bool Connection::set_tcp_keepalive() {
  const int fd = native_handle();
  if (fd < 0) return false;
  const int on = 1;
  const int idle_seconds = 30;
  const int interval_seconds = 10;
  // No-delay is a nicety; only keep-alive decides the answer.
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // && stops at the first failing call, so false can leave keep-alive partly set.
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds) ==
             0;
}

const std::string& Connection::handshake_status() const {
  // The static empty string gives a Connection with no session a reference that stays valid.
  static const std::string none;
  return session_ ? session_->handshake_status() : none;
}

int Connection::native_handle() const {
  return session_ ? session_->native_handle() : -1;
}

std::size_t testing::most_queued_frames(const Connection& connection) {
  return connection.session_ ? connection.session_->most_queued_frames() : 0;
}

asio::awaitable<std::expected<Connection, Error>> connect(std::string_view url,
                                                          ConnectOptions options) {
  // Uses no extra root certificates; testing::connect_trusting supplies PEM roots.
  return detail::connect_with(std::string(url), std::nullopt, options);
}

namespace testing {

asio::awaitable<std::expected<Connection, Error>> connect_trusting(std::string_view url,
                                                                   std::string roots_pem,
                                                                   ConnectOptions options) {
  return detail::connect_with(std::string(url), std::move(roots_pem), options);
}

}  // namespace testing
}  // namespace platform::websocket
