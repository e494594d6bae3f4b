// The strand-bound core of a connection: frame queue, one reader, serialised sends and the
// cancellation of waiting callers. The Beast layer below it does the I/O.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform_websocket/connection.hpp"
#include "platform_websocket/error.hpp"
#include "platform_websocket/frame.hpp"
#include "platform_websocket/url.hpp"

namespace platform::websocket::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using ReadResult = std::expected<Frame, Error>;
using SendResult = std::expected<void, Error>;
using ReadHandler = boost::asio::any_completion_handler<void(ReadResult)>;
using SendHandler = boost::asio::any_completion_handler<void(SendResult)>;

enum class SendKind { Text, Pong, Close };

// Bounds the closing handshake after send_close (or a peer's close) and the wait for the
// peer to close after a protocol error, so a silent peer cannot hold the socket; and,
// after the connection is dropped, the whole close with any write it queues behind. The
// opening handshake has no limit: callers cancel it.
inline constexpr std::chrono::seconds CLOSE_TIMEOUT{5};

// Frames read but not yet taken by the caller. At the bound the session stops reading, so
// a peer that floods control frames (which the stream takes within one read) is held back
// by TCP instead of by our memory. A message is read only into an empty queue, so the
// queue holds at most one message beside the control frames.
inline constexpr std::size_t MAX_QUEUED_FRAMES = 1024;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Strand strand, int fd, std::string status);
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Caller side: from any thread; each handler completes on its own executor.
  void async_read(ReadHandler handler, boost::asio::cancellation_slot slot);
  void async_send(SendKind kind, std::string payload, SendHandler handler,
                  boost::asio::cancellation_slot slot);
  // The connection is dropped: close the socket, or let a started close finish.
  void release();

  int native_handle() const { return fd_; }
  const std::string& handshake_status() const { return status_; }
  // The longest the frame queue has been, from any thread.
  std::size_t most_queued_frames() const { return most_queued_.load(); }

 protected:
  // Reports of the stream layer, on the strand.
  void frame_arrived(Frame frame);   // a control frame seen while a read is pending
  void message_done(Frame frame);    // the pending read ended with a message
  void reading_failed(Error error);  // the pending read failed: the stream is over
  void write_done(SendResult result);
  void close_finished();  // the closing handshake ended, well or not
  bool close_started() const { return close_started_; }

  // The stream layer, called on the strand. start_read and start_write each have at most
  // one operation outstanding and report through message_done/reading_failed and
  // write_done; start_close runs the closing handshake in the background and reports
  // through close_finished. While reads are held the stream takes nothing from the socket.
  virtual void start_read() = 0;
  virtual void start_write(SendKind kind, const std::string& payload) = 0;
  virtual void start_close() = 0;
  virtual void hold_reads(bool hold) = 0;
  virtual void abort() = 0;

 private:
  struct PendingRead {
    std::uint64_t id;
    ReadHandler handler;
  };
  struct PendingSend {
    std::uint64_t id;
    SendKind kind;
    std::string payload;
    SendHandler handler;
  };

  void begin_read(std::uint64_t id, ReadHandler handler);
  void cancel_read(std::uint64_t id);
  void deliver_front(ReadHandler handler);
  void maybe_read();
  void update_hold();
  void begin_send(PendingSend send);
  void cancel_send(std::uint64_t id);
  void pump();

  void install_cancel(boost::asio::cancellation_slot slot, std::uint64_t id,
                      void (Session::*cancel)(std::uint64_t));

  Strand strand_;
  const int fd_;
  const std::string status_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::size_t> most_queued_{0};

  // Strand only.
  std::deque<Frame> frames_;
  std::optional<Error> ended_;
  std::optional<PendingRead> read_waiter_;
  std::optional<std::string> answered_ping_;
  std::deque<PendingSend> sends_;
  std::optional<PendingSend> current_send_;
  bool reading_ = false;
  bool writing_ = false;
  bool close_requested_ = false;  // the close frame goes out once the queued sends are written
  bool close_started_ = false;
  bool close_done_ = false;
  bool reads_held_ = false;
  bool released_ = false;  // the connection was dropped: nobody reads any more
  boost::asio::steady_timer close_bound_;
};

// One connection attempt, cancelled from the caller's slot (on the strand).
struct ConnectState {
  bool cancelled = false;
  std::function<void()> abort;  // stops the step in progress
  // The write timeout of the connection the attempt makes.
  std::chrono::steady_clock::duration write_timeout = WRITE_TIMEOUT;

  void cancel() {
    cancelled = true;
    if (abort) abort();
  }
};

// Sets the abort hook of a step for as long as the step runs.
class AbortHook {
 public:
  AbortHook(ConnectState& state, std::function<void()> abort) : state_(state) {
    state_.abort = std::move(abort);
  }
  ~AbortHook() { state_.abort = nullptr; }
  AbortHook(const AbortHook&) = delete;
  AbortHook& operator=(const AbortHook&) = delete;

 private:
  ConnectState& state_;
};

using OpenResult = std::expected<std::shared_ptr<Session>, Error>;

// TLS and opening handshake over a connected socket (plain_session.cpp, tls_session.cpp).
boost::asio::awaitable<OpenResult> open_plain(boost::asio::ip::tcp::socket socket, const Url& url,
                                              ConnectState& state, Strand strand);
boost::asio::awaitable<OpenResult> open_tls(boost::asio::ip::tcp::socket socket, const Url& url,
                                            ConnectState& state, Strand strand,
                                            const std::string* roots_pem);

// "IO error: ..." for an operating-system or Asio error.
Error io_error(const boost::system::error_code& ec);

}  // namespace platform::websocket::detail
