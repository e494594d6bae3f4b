// Raw terminal mode, on for the life of a guard and given back on every way out of the process.
#pragma once

#include <termios.h>

#include <cstdint>
#include <expected>
#include <system_error>

namespace platform::terminal {

// While a RawMode is active its terminal delivers every byte as typed: no echo, no line
// editing, no signals from Ctrl+C or Ctrl+Z (they arrive as bytes 03 and 1a), no flow control
// and no output processing: "\n" moves down without returning the cursor, so what is drawn in
// raw mode starts its lines with its own "\r".
//
// The saved mode comes back on disable(), on destruction, and also if the process dies first:
// on any signal whose default action ends the process (a handler is installed for each such
// signal whose action is still the default; the signal is then raised again with that
// default), on an uncaught exception (a std::terminate hook) and on exit().
//
// SIGTSTP (while its action is the default) gives the saved mode back and then takes the
// signal's default action: the process stops, except in an orphaned process group, where the
// kernel discards that stop. When the process goes on in the foreground (continued, or never
// stopped), raw mode comes back at once; in the background the terminal stays the shell's and
// the owner calls resume() after SIGCONT, which waits for the foreground.
class RawMode {
 public:
  // Raw mode on standard input when it is a terminal, else on the controlling terminal
  // opened from /dev/tty. Fails with the operating-system error, e.g. ENXIO when there is
  // no controlling terminal.
  static std::expected<RawMode, std::error_code> enable();

  // Raw mode on the terminal open on `fd`, which stays the caller's to close (after the guard).
  static std::expected<RawMode, std::error_code> enable_on(int fd);

  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&& other) noexcept;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode();

  // Gives the terminal its saved mode back. Afterwards the guard is inactive even if that
  // failed; a second call does nothing.
  std::expected<void, std::error_code> disable();

  // Enters raw mode again, e.g. after the process was stopped and continued. From a
  // background process group this stops the process (SIGTTOU) until it is in the foreground.
  // Does nothing once the guard is inactive.
  std::expected<void, std::error_code> resume();

  // Whether the process stopped with the terminal given away since the last call (or since
  // raw mode went on): whatever the shell printed meanwhile has moved the cursor. A stop that
  // the kernel discarded is none. A stop is counted after its continue, and only when that
  // SIGCONT can reach no thread but the one stopping (job_control.hpp).
  bool stopped_since_asked();

  bool active() const { return slot_ >= 0; }

  // The terminal in raw mode; keys are read from it. Valid as long as the guard lives.
  int fd() const { return fd_; }

 private:
  RawMode(int fd, bool owns_fd, const termios& saved, int slot);
  void release();

  int fd_ = -1;
  bool owns_fd_ = false;
  termios saved_{};
  int slot_ = -1;  // the emergency restore entry; -1 once the mode is given back
  std::uint32_t seen_stops_ = 0;
};

}  // namespace platform::terminal
