// The WebSocket client's error: a kind plus the display text the feed logs.
#pragma once

#include <string>
#include <string_view>

namespace platform::websocket {

enum class ErrorKind {
  Url,               // "URL error: {}"
  HttpFormat,        // "HTTP format error: {}": the text is no valid URI
  Io,                // "IO error: {}": resolution, connection, TLS layer
  Tls,               // "TLS error: {}"
  Http,              // "HTTP error: {}": the upgrade was answered with another status
  Protocol,          // "WebSocket protocol error: {}"
  ConnectionClosed,  // the closing handshake is over: the stream has ended
  AlreadyClosed,     // an operation on a connection that is over
  Cancelled,         // the operation was cancelled through its cancellation slot
};

class Error {
 public:
  // detail is the text after the kind's prefix; kinds without a prefix ignore it.
  Error(ErrorKind kind, std::string_view detail = {});

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  bool operator==(const Error&) const = default;

 private:
  ErrorKind kind_;
  std::string text_;
};

// An HTTP status as number and canonical reason phrase: "101 Switching Protocols",
// "404 Not Found", "599 <unknown status code>". The peer's own phrase is never shown.
std::string status_text(unsigned status);

}  // namespace platform::websocket
