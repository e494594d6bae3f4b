#include "orlenta_ws_test_server/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "orlenta_hang_guard/hang_guard.hpp"

namespace orlenta::test_support {

// The server thread's side of one flood.
struct FloodRun {
  Flood flood;
  std::shared_ptr<FloodProgress> progress;

  void start() {
    // A clock reading of 0 would mean "not started".
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    progress->started_ = now == 0 ? 1 : now;
  }
  void wrote_one() {
    if (++progress->sent_ == progress->count_) progress->finished_ = true;
  }
  void cut_short() { progress->cut_short_ = true; }
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;

const auto HANG_GUARD = scaled(std::chrono::seconds(10));
// A slow reader's receive buffer, small so that the client's data waits on its side, and
// segment size, as on a real network: with loopback's 64 KiB segments a window smaller than
// one segment stays shut, and the client's data would move only with the zero-window probes.
// Both are set on the listening socket: the window is agreed on in the handshake.
constexpr int SLOW_RECEIVE_BUFFER = 4096;
constexpr int SLOW_SEGMENT = 1400;
// Once set, a receive buffer no longer grows by itself: later connections get one this big.
constexpr int DEFAULT_RECEIVE_BUFFER = 64 << 10;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Command {
  enum class Kind {
    Text,
    Binary,
    Ping,
    Pong,
    Close,
    CloseWithoutCode,
    Drop,
    Flood,
    Raw,
    PingFlood
  } kind;
  std::string payload;
  std::uint16_t code = 0;
  std::shared_ptr<FloodRun> flood{};
  std::size_t count = 0;  // PingFlood: the pings to write, 0 for no end
};

// Shared between the server thread and the test thread.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Accepted> accepted;
  std::deque<Received> received;

  void add(Accepted a) {
    std::lock_guard lock(mutex);
    accepted.push_back(std::move(a));
    changed.notify_all();
  }
  void add(Received r) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(r));
    changed.notify_all();
  }
  template <class T>
  T take(std::deque<T>& from, const char* what) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, HANG_GUARD, [&] { return !from.empty(); })) {
      throw std::runtime_error(std::string("test server: nothing ") + what + " within " +
                               bound_text(HANG_GUARD));
    }
    T value = std::move(from.front());
    from.pop_front();
    return value;
  }
  template <class T>
  std::optional<T> try_take(std::deque<T>& from) {
    std::lock_guard lock(mutex);
    if (from.empty()) return std::nullopt;
    T value = std::move(from.front());
    from.pop_front();
    return value;
  }
};

class Peer {
 public:
  virtual ~Peer() = default;
  virtual void run(Command command) = 0;
};

template <class Next>
class WsPeer final : public Peer, public std::enable_shared_from_this<WsPeer<Next>> {
 public:
  WsPeer(websocket::stream<Next> ws, Record& record)
      : ws_(std::move(ws)), record_(record), pacing_(ws_.get_executor()) {}

  void start(const Upgrade& mode) {
    if (mode.mode == Upgrade::Mode::AcceptReadingSlowly) {
      records_end_ = true;
      slow_buffer_.resize(mode.read_bytes);
      slow_every_ = mode.read_every;
      take_slowly();
      return;
    }
    if (mode.mode != Upgrade::Mode::Accept) return;
    records_end_ = true;
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      Received r;
      r.payload = std::string(payload);
      if (kind == websocket::frame_type::ping) {
        r.kind = Received::Kind::Ping;
      } else if (kind == websocket::frame_type::pong) {
        r.kind = Received::Kind::Pong;
      } else {
        record_close();
        return;
      }
      record_.add(std::move(r));
    });
    read();
  }

  void record_close() {
    const websocket::close_reason& reason = ws_.reason();
    Received r{Received::Kind::Close, std::string(reason.reason.data(), reason.reason.size()),
               std::nullopt};
    if (reason.code != websocket::close_code::none) {
      r.code = static_cast<std::uint16_t>(reason.code);
    }
    record_.add(std::move(r));
  }

  void run(Command command) override {
    outbox_.push_back(std::move(command));
    pump();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Our own close records the peer's answer when it completes.
        if (!self->closing_) {
          self->record_.add(Received{Received::Kind::Disconnected, ec.message(), std::nullopt});
        }
        return;
      }
      Received r{self->ws_.got_text() ? Received::Kind::Text : Received::Kind::Binary,
                 beast::buffers_to_string(self->buffer_.data()), std::nullopt};
      self->buffer_.clear();
      self->record_.add(std::move(r));
      self->read();
    });
  }

  // Bytes off the TCP socket, framing or TLS unread.
  void take_slowly() {
    beast::get_lowest_layer(ws_).async_read_some(
        asio::buffer(slow_buffer_),
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) {
            self->record_.add(Received{Received::Kind::Disconnected, ec.message(), std::nullopt});
            return;
          }
          self->slow_timer_.expires_after(self->slow_every_);
          self->slow_timer_.async_wait([self](beast::error_code ec) {
            if (!ec) self->take_slowly();
          });
        });
  }

  void pump() {
    if (busy_ || outbox_.empty()) return;
    current_ = std::move(outbox_.front());
    outbox_.pop_front();
    busy_ = true;
    auto done = [self = this->shared_from_this()](beast::error_code, auto&&...) {
      self->busy_ = false;
      self->pump();
    };
    switch (current_.kind) {
      case Command::Kind::Text:
      case Command::Kind::Binary:
        ws_.text(current_.kind == Command::Kind::Text);
        ws_.async_write(asio::buffer(current_.payload), done);
        break;
      case Command::Kind::Ping:
        ws_.async_ping(websocket::ping_data(current_.payload.data(), current_.payload.size()),
                       done);
        break;
      case Command::Kind::Pong:
        ws_.async_pong(websocket::ping_data(current_.payload.data(), current_.payload.size()),
                       done);
        break;
      case Command::Kind::Close:
      case Command::Kind::CloseWithoutCode: {
        websocket::close_reason reason;
        if (current_.kind == Command::Kind::Close) {
          reason.code = current_.code;
          reason.reason = current_.payload;
        }
        closing_ = true;
        // Beast reads the answer itself, without the control callback: record it here.
        ws_.async_close(reason, [self = this->shared_from_this()](beast::error_code ec) {
          if (!ec) self->record_close();
          self->busy_ = false;
          self->pump();
        });
        break;
      }
      case Command::Kind::Drop: {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close(ignored);
        busy_ = false;
        break;
      }
      case Command::Kind::Raw:
        // Past Beast's framing, which refuses to write a broken frame.
        asio::async_write(ws_.next_layer(), asio::buffer(current_.payload), done);
        break;
      case Command::Kind::Flood:
        current_.flood->start();
        flood_step();
        break;
      case Command::Kind::PingFlood:
        ping_flood_step();
        break;
    }
  }

  // Many frames per write, past Beast's framing, which writes one ping at a time.
  void ping_flood_step() {
    std::size_t batch = 512;
    if (current_.count != 0) {
      if (pings_written_ == current_.count) {
        pings_written_ = 0;
        busy_ = false;
        pump();
        return;
      }
      batch = std::min(batch, current_.count - pings_written_);
      pings_written_ += batch;
    }
    // Made again only when the batch changes: the flood's pace is the server's own hot path.
    const std::string ping = "\x89\x7d" + std::string(125, 'p');
    if (current_.payload.size() != batch * ping.size()) {
      current_.payload.clear();
      for (std::size_t i = 0; i < batch; ++i)
        current_.payload += ping;
    }
    asio::async_write(
        ws_.next_layer(), asio::buffer(current_.payload),
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
          if (!ec) {
            self->ping_flood_step();
            return;
          }
          if (!self->records_end_) {
            self->record_.add(Received{Received::Kind::Disconnected, ec.message(), std::nullopt});
          }
          self->pings_written_ = 0;
          self->busy_ = false;
          self->pump();
        });
  }

  // Writes the next frame that is due, or waits a moment for the pacing.
  void flood_step() {
    FloodRun& run = *current_.flood;
    const std::size_t sent = run.progress->sent();
    if (sent == run.flood.count) {
      busy_ = false;
      pump();
      return;
    }
    if (sent < run.progress->due()) {
      current_.payload = run.flood.frame(sent);
      ws_.text(true);
      ws_.async_write(asio::buffer(current_.payload),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->current_.flood->cut_short();
                          self->busy_ = false;
                          self->pump();
                          return;
                        }
                        self->current_.flood->wrote_one();
                        self->flood_step();
                      });
      return;
    }
    pacing_.expires_after(std::chrono::milliseconds(1));
    pacing_.async_wait(
        [self = this->shared_from_this()](beast::error_code) { self->flood_step(); });
  }

  websocket::stream<Next> ws_;
  Record& record_;
  beast::flat_buffer buffer_;
  std::deque<Command> outbox_;
  Command current_{};
  asio::steady_timer pacing_;
  std::size_t pings_written_ = 0;  // of the current ping flood
  std::vector<char> slow_buffer_;
  std::chrono::milliseconds slow_every_{0};
  asio::steady_timer slow_timer_{ws_.get_executor()};
  bool records_end_ = false;  // the peer's own read records the end of the connection
  bool busy_ = false;
  bool closing_ = false;
};

}  // namespace

struct WsTestServer::Impl {
  asio::io_context context;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{context};
  Record record;
  // Server thread only.
  Upgrade upgrade;
  std::shared_ptr<Peer> latest;
  std::vector<std::shared_ptr<void>> held;  // hanging connections stay open
  bool receive_buffer_set = false;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(context, serve(std::move(socket), upgrade), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, Upgrade mode) {
    if (mode.mode == Upgrade::Mode::HangAfterAccept) {
      held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      record.add(Accepted{});
      co_return;
    }
    if (!tls) {
      co_await serve_stream(std::make_shared<tcp::socket>(std::move(socket)), mode, "");
      co_return;
    }
    auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), *tls);
    auto [ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
    if (ec) {
      record.add(Accepted{});
      co_return;
    }
    const char* sni = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name);
    co_await serve_stream(stream, mode, sni ? sni : "");
  }

  template <class Next>
  asio::awaitable<void> serve_stream(std::shared_ptr<Next> stream, Upgrade mode, std::string sni) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(*stream, buffer, request, use_tuple);
    if (ec) {
      record.add(Accepted{});
      co_return;
    }
    Accepted accepted{std::string(request.target()), std::string(request[http::field::host]),
                      std::string(request[http::field::user_agent]), std::move(sni)};
    if (mode.mode == Upgrade::Mode::HangAfterRequest) {
      held.push_back(stream);
      record.add(std::move(accepted));
      co_return;
    }
    if (mode.mode == Upgrade::Mode::DropAfterRequest) {
      beast::error_code ignored;
      beast::get_lowest_layer(*stream).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*stream).close(ignored);
      record.add(std::move(accepted));
      co_return;
    }
    if (mode.mode == Upgrade::Mode::Refuse) {
      http::response<http::string_body> response{static_cast<http::status>(mode.status), 11};
      response.reason(mode.reason);
      response.set(http::field::connection, "close");
      response.body() = "refused";
      response.prepare_payload();
      co_await http::async_write(*stream, response, use_tuple);
      record.add(std::move(accepted));
      co_return;
    }
    websocket::stream<Next> ws(std::move(*stream));
    auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
    if (accept_ec) {
      record.add(Accepted{});
      co_return;
    }
    auto peer = std::make_shared<WsPeer<Next>>(std::move(ws), record);
    peer->start(mode);
    latest = peer;
    record.add(std::move(accepted));
  }

  void post(Command command) {
    asio::post(context, [this, command = std::move(command)]() mutable {
      if (latest) latest->run(std::move(command));
    });
  }

  void start() {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    asio::co_spawn(context, accept_loop(), asio::detached);
    thread = std::thread([this] { context.run(); });
  }

  ~Impl() {
    context.stop();
    if (thread.joinable()) thread.join();
    latest.reset();
    held.clear();
  }
};

std::size_t FloodProgress::due() const {
  const auto started = started_.load();
  if (started == 0) return 0;
  if (duration_.count() == 0) return count_;
  const auto elapsed =
      std::chrono::steady_clock::now() -
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(started));
  if (elapsed >= duration_) return count_;
  const auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  const auto duration_us = std::chrono::duration_cast<std::chrono::microseconds>(duration_).count();
  return static_cast<std::size_t>(static_cast<long double>(count_) * elapsed_us / duration_us);
}

WsTestServer::WsTestServer() : impl_(std::make_unique<Impl>()) {
  impl_->start();
}

WsTestServer::WsTestServer(TlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  auto& tls = impl_->tls.emplace(ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(identity.certificate_pem));
  tls.use_private_key(asio::buffer(identity.private_key_pem), ssl::context::pem);
  impl_->start();
}

WsTestServer::~WsTestServer() = default;

std::uint16_t WsTestServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string WsTestServer::url(std::string_view target) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(target);
}

void WsTestServer::set_upgrade(Upgrade upgrade) {
  std::promise<void> done;
  asio::post(impl_->context, [&] {
    // Accepted sockets take both from the listening one. A segment size of 0 is the default.
    const bool slow = upgrade.mode == Upgrade::Mode::AcceptReadingSlowly;
    const int segment = slow ? SLOW_SEGMENT : 0;
    (void)::setsockopt(impl_->acceptor.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &segment,
                       sizeof segment);
    if (slow || impl_->receive_buffer_set) {
      beast::error_code ignored;
      impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(
                                     slow ? SLOW_RECEIVE_BUFFER : DEFAULT_RECEIVE_BUFFER),
                                 ignored);
      impl_->receive_buffer_set = true;
    }
    impl_->upgrade = std::move(upgrade);
    done.set_value();
  });
  done.get_future().wait();
}

Accepted WsTestServer::wait_connection() {
  return impl_->record.take(impl_->record.accepted, "accepted");
}

std::optional<Accepted> WsTestServer::try_connection() {
  return impl_->record.try_take(impl_->record.accepted);
}

Received WsTestServer::next_received() {
  return impl_->record.take(impl_->record.received, "received");
}

void WsTestServer::send_text(std::string text) {
  impl_->post({Command::Kind::Text, std::move(text)});
}
void WsTestServer::send_binary(std::string data) {
  impl_->post({Command::Kind::Binary, std::move(data)});
}
void WsTestServer::send_ping(std::string payload) {
  impl_->post({Command::Kind::Ping, std::move(payload)});
}
void WsTestServer::send_pong(std::string payload) {
  impl_->post({Command::Kind::Pong, std::move(payload)});
}
void WsTestServer::send_close(std::uint16_t code, std::string reason) {
  impl_->post({Command::Kind::Close, std::move(reason), code});
}
void WsTestServer::send_close_without_code() {
  impl_->post({Command::Kind::CloseWithoutCode, {}});
}
void WsTestServer::send_raw(std::string bytes) {
  impl_->post({Command::Kind::Raw, std::move(bytes)});
}
void WsTestServer::drop() {
  impl_->post({Command::Kind::Drop, {}});
}
void WsTestServer::flood_pings() {
  impl_->post({Command::Kind::PingFlood, {}});
}
void WsTestServer::send_pings(std::size_t count) {
  if (count == 0) return;
  impl_->post({Command::Kind::PingFlood, {}, 0, nullptr, count});
}
std::shared_ptr<const FloodProgress> WsTestServer::send_flood(Flood flood) {
  auto progress = std::make_shared<FloodProgress>(flood.count, flood.duration);
  auto run = std::make_shared<FloodRun>(FloodRun{std::move(flood), progress});
  impl_->post({Command::Kind::Flood, {}, 0, std::move(run)});
  return progress;
}

}  // namespace orlenta::test_support
