// Reads key events from a terminal on a thread of its own and hands each one to a callback.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>

#include "platform_terminal/key_event.hpp"

namespace platform::terminal {

class KeyReader {
 public:
  // Why the reading ended. A terminal that is gone (hung up, or the other side of a
  // pseudo-terminal closed) can never give another key; any other error may pass.
  struct ReadError {
    std::error_code code;  // EIO when the terminal is gone
    bool terminal_gone = false;
  };

  using KeyHandler = std::function<void(KeyEvent)>;
  using ErrorHandler = std::function<void(ReadError)>;

  // How long a read that ends in a lone ESC waits for more bytes before it is the Esc key.
  static constexpr std::chrono::milliseconds ESCAPE_TIMEOUT{40};

  // Starts reading the terminal on `fd` (the one raw mode is on). The reader works on its own
  // duplicate of `fd`. Both handlers run on the reader's thread and must not throw. A read
  // error, or the end of input (EIO with `terminal_gone`), goes to `on_error` once and ends
  // the reading.
  static std::expected<KeyReader, std::error_code> start(int fd, KeyHandler on_key,
                                                         ErrorHandler on_error);

  KeyReader(KeyReader&&) noexcept;
  KeyReader& operator=(KeyReader&&) noexcept;
  ~KeyReader();

  // Ends the reading thread and waits for it; no handler runs after stop() returns. May also
  // be called from a handler, in which case no further handler runs after the current one.
  void stop();

 private:
  struct Worker;
  explicit KeyReader(std::shared_ptr<Worker> worker);

  std::shared_ptr<Worker> worker_;
};

}  // namespace platform::terminal
