// The Beast stream under a Session, for a plain or a TLS next layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "send_progress.hpp"
#include "session.hpp"

namespace platform::websocket::detail {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// The timer of the write under way. Shared with the timer's handler, which may run after
// the write has ended (its completion and the timer's can both be queued).
struct WriteWatch {
  WriteWatch(const boost::asio::any_io_executor& executor,
             std::chrono::steady_clock::duration bound)
      : timer(executor), bound(bound) {}

  boost::asio::steady_timer timer;
  const std::chrono::steady_clock::duration bound;
  std::uint64_t write = 0;  // the number of the latest write
  std::uint64_t acked = 0;  // the peer's acknowledged bytes when the timer was last armed
  bool writing = false;
  bool timed_out = false;
};

// A write's completion handler that marks the write as over. Associated executor,
// allocator and cancellation slot are the inner handler's (the associator below).
template <class Handler>
struct WatchedWrite {
  Handler handler;
  std::shared_ptr<WriteWatch> watch;

  void operator()(beast::error_code ec, std::size_t written) {
    watch->writing = false;
    watch->timer.cancel();
    std::move(handler)(ec, written);
  }
};

}  // namespace platform::websocket::detail

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, platform::websocket::detail::WatchedWrite<Handler>,
                               DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const platform::websocket::detail::WatchedWrite<Handler>& write) noexcept {
    return Associator<Handler, DefaultCandidate>::get(write.handler);
  }
  static auto get(const platform::websocket::detail::WatchedWrite<Handler>& write,
                  const DefaultCandidate& candidate) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(write.handler, candidate)) {
    return Associator<Handler, DefaultCandidate>::get(write.handler, candidate);
  }
};

namespace platform::websocket::detail {

// The next layer under the WebSocket stream, with time limits of its own.
//
// The teardown that ends a closing handshake: Beast bounds the handshake that async_close
// starts with its own timer, but when a read fails the connection (a protocol error) it sends
// its close frame and then waits for the peer to close the connection with no timer at all: a
// peer that stays silent would hold the read for ever. After CLOSE_TIMEOUT the socket is
// closed and the teardown counts as done, so the read ends with the error that failed the
// connection.
//
// Writes, once watch_writes() was called: a write under way while the peer acknowledges no
// byte for the bound closes the socket. Beast writes the pong to a ping inside the read, so a
// peer that floods pings and reads nothing would otherwise hold the read, and the whole feed,
// for ever. Progress is the peer's count of acknowledged bytes, not the end of a write call:
// with the send buffer full, the kernel wakes a write only once much of it has drained, so
// one call can outlast the bound while a slow peer keeps taking data. Only a write under way
// is timed: a quiet connection never is.
//
// Reads, while held (hold_reads): the read waits unstarted until the hold ends, so the
// socket keeps the peer's bytes and TCP holds the peer back.
template <class Inner>
class BoundedLayer {
 public:
  using next_layer_type = Inner;
  using executor_type = typename Inner::executor_type;

  template <class... Args>
  explicit BoundedLayer(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  Inner& next_layer() noexcept { return inner_; }
  const Inner& next_layer() const noexcept { return inner_; }
  executor_type get_executor() noexcept { return inner_.get_executor(); }

  // Times every write from now on. The timer's handler reaches the socket through this
  // layer: call it once the layer has its final place (inside the WebSocket stream's shared
  // state, which moving the stream leaves where it is).
  void watch_writes(std::chrono::steady_clock::duration bound) {
    watch_ = std::make_shared<WriteWatch>(get_executor(), bound);
  }
  // The socket was closed because a write took nothing for the bound.
  bool write_timed_out() const { return watch_ && watch_->timed_out; }

  void hold_reads(bool hold) {
    held_ = hold;
    if (hold || !parked_) return;
    auto resume = std::move(parked_);
    parked_ = nullptr;
    resume();
  }

  // A read parked by a hold is let go, so that it sees the closed socket.
  void close_socket() {
    beast::error_code ignored;
    beast::get_lowest_layer(inner_).close(ignored);
    hold_reads(false);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (!held_) {
            inner_.async_read_some(buffers, std::move(handler));
            return;
          }
          parked_ = [this, buffers, handler = std::move(handler)]() mutable {
            inner_.async_read_some(buffers, std::move(handler));
          };
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (!watch_) {
            inner_.async_write_some(buffers, std::move(handler));
            return;
          }
          start_timer();
          inner_.async_write_some(buffers,
                                  WatchedWrite<decltype(handler)>{std::move(handler), watch_});
        },
        token, buffers);
  }

  // Found by Beast through argument-dependent lookup.
  template <class Handler>
  friend void async_teardown(beast::role_type role, BoundedLayer& stream, Handler&& handler) {
    stream.teardown(role, std::forward<Handler>(handler));
  }

 private:
  struct Limit {
    boost::asio::steady_timer timer;
    bool timed_out = false;
    bool done = false;
  };

  // The socket is closed if the write just started is still under way after a whole bound
  // in which the peer acknowledged nothing. The timer is cancelled when the write ends, so
  // none is left once the stream is gone.
  void start_timer() {
    watch_->writing = true;
    watch_->acked = acked().value_or(0);
    arm(++watch_->write);
  }

  void arm(std::uint64_t write) {
    watch_->timer.expires_after(watch_->bound);
    watch_->timer.async_wait([this, watch = watch_, write](beast::error_code ec) {
      // Only while this very write is under way is the layer sure to be alive.
      if (ec || !watch->writing || watch->write != write) return;
      // Closed by someone else: the write ends with that.
      if (!beast::get_lowest_layer(inner_).is_open()) return;
      if (const auto now = acked(); now && *now != watch->acked) {
        watch->acked = *now;
        arm(write);
        return;
      }
      watch->timed_out = true;
      close_socket();
    });
  }

  std::optional<std::uint64_t> acked() {
    return bytes_acked(beast::get_lowest_layer(inner_).native_handle());
  }

  template <class Handler>
  void teardown(beast::role_type role, Handler&& handler) {
    // The timer and both completions run on the stream's strand.
    auto limit = std::make_shared<Limit>(Limit{boost::asio::steady_timer(get_executor())});
    limit->timer.expires_after(CLOSE_TIMEOUT);
    limit->timer.async_wait([this, limit](beast::error_code ec) {
      if (ec || limit->done) return;  // the teardown ended first: the stream may be gone
      limit->timed_out = true;
      close_socket();
    });
    auto executor = boost::asio::get_associated_executor(handler, get_executor());
    using beast::websocket::async_teardown;
    async_teardown(
        role, inner_,
        boost::asio::bind_executor(executor, [limit, handler = std::forward<Handler>(handler)](
                                                 beast::error_code ec) mutable {
          limit->done = true;
          limit->timer.cancel();
          std::move(handler)(limit->timed_out ? beast::error_code() : ec);
        }));
  }

  Inner inner_;
  std::shared_ptr<WriteWatch> watch_;
  bool held_ = false;
  std::move_only_function<void()> parked_;  // the read that waits for the hold to end
};

// Texts of the failures of an open stream.
Error stream_error(const beast::error_code& ec, bool closing);
// The failure of a connection whose write took no byte for write_timeout.
Error write_timeout_error(std::chrono::steady_clock::duration write_timeout);
// Texts of the failures of the opening handshake; response is the server's answer.
Error handshake_error(const beast::error_code& ec, const websocket::response_type& response);

template <class NextLayer>
class BeastSession final : public Session {
 public:
  using Stream = websocket::stream<BoundedLayer<NextLayer>>;

  BeastSession(Stream stream, Strand strand, std::string status, std::shared_ptr<void> keep,
               std::chrono::steady_clock::duration write_timeout)
      : Session(std::move(strand), beast::get_lowest_layer(stream).native_handle(),
                std::move(status)),
        ws_(std::move(stream)),
        keep_(std::move(keep)),
        write_timeout_(write_timeout) {
    ws_.next_layer().watch_writes(write_timeout_);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      on_control(kind, payload);
    });
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = CLOSE_TIMEOUT;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
  }

 private:
  std::shared_ptr<BeastSession> self() {
    return std::static_pointer_cast<BeastSession>(shared_from_this());
  }

  // A stream that failed because a write was held up reports that, whatever the operation.
  Error failure(const beast::error_code& ec, bool closing) const {
    if (ws_.next_layer().write_timed_out()) return write_timeout_error(write_timeout_);
    return stream_error(ec, closing);
  }

  void on_control(websocket::frame_type kind, beast::string_view payload) {
    Frame frame;
    frame.payload = std::string(payload);
    switch (kind) {
      case websocket::frame_type::ping:
        frame.kind = FrameKind::Ping;
        break;
      case websocket::frame_type::pong:
        frame.kind = FrameKind::Pong;
        break;
      case websocket::frame_type::close: {
        frame.kind = FrameKind::Close;
        const websocket::close_reason& reason = ws_.reason();
        if (reason.code != websocket::close_code::none) {
          frame.close = CloseFrame{static_cast<std::uint16_t>(reason.code), frame.payload};
        }
        break;
      }
    }
    frame_arrived(std::move(frame));
  }

  void start_read() override {
    ws_.async_read(buffer_, [self = self()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->reading_failed(self->failure(ec, self->close_started()));
        return;
      }
      Frame frame;
      frame.kind = self->ws_.got_text() ? FrameKind::Text : FrameKind::Binary;
      frame.payload = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.clear();
      self->message_done(std::move(frame));
    });
  }

  void start_write(SendKind kind, const std::string& payload) override {
    auto done = [self = self()](beast::error_code ec, auto&&...) {
      if (ec) {
        self->write_done(std::unexpected(self->failure(ec, true)));
      } else {
        self->write_done({});
      }
    };
    if (kind == SendKind::Pong) {
      ws_.async_pong(websocket::ping_data(payload.data(), payload.size()), std::move(done));
    } else {
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(payload), std::move(done));
    }
  }

  void start_close() override {
    ws_.async_close(websocket::close_code::none,
                    [self = self()](beast::error_code) { self->close_finished(); });
  }

  void hold_reads(bool hold) override { ws_.next_layer().hold_reads(hold); }

  void abort() override { ws_.next_layer().close_socket(); }

  Stream ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<void> keep_;  // what the next layer needs alive (the TLS context)
  const std::chrono::steady_clock::duration write_timeout_;
};

// The opening handshake on a connected stream, cancellable through state.
template <class NextLayer>
boost::asio::awaitable<OpenResult> handshake(websocket::stream<BoundedLayer<NextLayer>> ws,
                                             const Url& url, ConnectState& state, Strand strand,
                                             std::shared_ptr<void> keep) {
  // The request carries the standard upgrade headers only.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  websocket::response_type response;
  {
    AbortHook hook(state, [&ws] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).close(ignored);
    });
    auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target,
                                            boost::asio::as_tuple(boost::asio::use_awaitable));
    if (state.cancelled) co_return std::unexpected(Error(ErrorKind::Cancelled));
    if (ec) co_return std::unexpected(handshake_error(ec, response));
  }
  co_return std::make_shared<BeastSession<NextLayer>>(std::move(ws), std::move(strand),
                                                      status_text(response.result_int()),
                                                      std::move(keep), state.write_timeout);
}

}  // namespace platform::websocket::detail
