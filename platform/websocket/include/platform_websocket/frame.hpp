// One frame received from a WebSocket peer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::websocket {

enum class FrameKind { Text, Binary, Ping, Pong, Close };

struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;

  bool operator==(const CloseFrame&) const = default;
};

struct Frame {
  FrameKind kind = FrameKind::Text;
  // The message text or bytes, the ping or pong payload, or the close reason.
  std::string payload;
  // Close only: the code and reason, absent when the close frame carried no code.
  std::optional<CloseFrame> close;

  bool operator==(const Frame&) const = default;
};

// Debug rendering of an optional close frame, control characters escaped:
// "None", or "Some(CloseFrame { code: Normal, reason: \"bye\" })" with the code named by
// its registered meaning ("Away", "Policy", "Library(4000)", ...).
std::string debug_text(const std::optional<CloseFrame>& close);

}  // namespace platform::websocket
