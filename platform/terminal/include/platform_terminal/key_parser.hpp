// Turns the bytes read from a terminal in raw mode into key events, across reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform_terminal/key_event.hpp"

namespace platform::terminal {

// Incremental: bytes that may still grow into a longer sequence (a lone ESC, a CSI without its
// final byte, a split UTF-8 character) stay pending until more input or flush() decides them.
// Escape sequences are taken whole; one that is not understood is dropped, never read as keys.
class KeyParser {
 public:
  // Parses the bytes of one read and returns every key they complete, in order.
  std::vector<KeyEvent> feed(std::string_view bytes);

  // No further input came within the escape timeout: the pending bytes are all there is.
  // A lone ESC becomes Esc, "ESC ESC" Alt+Esc, "ESC [" and "ESC O" Alt+'[' and Alt+'O';
  // a sequence cut off later, a split character and an unterminated paste are dropped.
  std::vector<KeyEvent> flush();

  // True while the next read, or its absence, decides something (flush() has work to do).
  bool pending() const { return !buffer_.empty() || state_ != State::Normal; }

 private:
  enum class State {
    Normal,
    Paste,         // inside a bracketed paste, dropped up to its terminator
    SkipSequence,  // inside an overlong control sequence, dropped up to its final byte
  };

  void parse(bool final, std::vector<KeyEvent>& out);

  std::string buffer_;
  State state_ = State::Normal;
};

}  // namespace platform::terminal
