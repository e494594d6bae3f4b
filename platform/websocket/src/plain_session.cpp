// ws:// connections, and the error texts both stream kinds share.
#include <fmt/format.h>
#include <boost/asio/ssl/error.hpp>

#include "beast_session.hpp"

namespace platform::websocket::detail {
namespace {

bool peer_vanished(const beast::error_code& ec) {
  // A plain EOF and a TLS stream cut short both count as the peer dropping the connection.
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace

// With closing set, an abort or timeout is the expected end of a close and reads as
// ConnectionClosed; otherwise an abort reads as AlreadyClosed. WebSocket and HTTP parser errors
// become Protocol errors with their message, and the rest go through io_error.
Error stream_error(const beast::error_code& ec, bool closing) {
  if (ec == websocket::error::closed) return Error(ErrorKind::ConnectionClosed);
  if (closing && (ec == boost::asio::error::operation_aborted || ec == beast::error::timeout)) {
    return Error(ErrorKind::ConnectionClosed);
  }
  if (ec == boost::asio::error::operation_aborted) return Error(ErrorKind::AlreadyClosed);
  if (peer_vanished(ec)) {
    return Error(ErrorKind::Protocol, "Connection reset without closing handshake");
  }
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category() ||
      ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
    return Error(ErrorKind::Protocol, ec.message());
  }
  return io_error(ec);
}

Error write_timeout_error(std::chrono::steady_clock::duration write_timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(write_timeout).count();
  // Whole seconds print in s, anything else in ms: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
  const bool whole_seconds = ms % 1000 == 0;
  return Error(ErrorKind::Io,
               fmt::format("Write timed out: the peer took no data for {} {}",
                           whole_seconds ? ms / 1000 : ms, whole_seconds ? "s" : "ms"));
}

Error handshake_error(const beast::error_code& ec, const websocket::response_type& response) {
  // A declined upgrade reports the response status through status_text; a connection lost
  // mid-handshake is a Protocol error.
  if (ec == websocket::error::upgrade_declined) {
    return Error(ErrorKind::Http, status_text(response.result_int()));
  }
  if (peer_vanished(ec) || ec == beast::http::error::end_of_stream) {
    return Error(ErrorKind::Protocol, "Handshake not finished");
  }
  return stream_error(ec, false);
}

boost::asio::awaitable<OpenResult> open_plain(boost::asio::ip::tcp::socket socket, const Url& url,
                                              ConnectState& state, Strand strand) {
  // No TLS layer sits between BoundedLayer and the TCP socket; the handshake is the one TLS
  // connections share.
  co_return co_await handshake(
      websocket::stream<BoundedLayer<boost::asio::ip::tcp::socket>>(std::move(socket)), url, state,
      std::move(strand), nullptr);
}

}  // namespace platform::websocket::detail
