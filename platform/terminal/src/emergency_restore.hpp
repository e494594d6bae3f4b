// Gives terminals their saved modes back when the process dies before its guards can.
#pragma once

#include <termios.h>

#include <cstdint>

namespace platform::terminal::detail {

// Installs the handlers for the signals that end the process and for SIGTSTP (each only
// while the signal's action is the default) and, once per process, the std::terminate and
// exit hooks. Safe to call again.
void install_emergency_restore();

// Remembers `fd`, its saved mode and the raw mode put on it, for an emergency restore and for
// taking raw mode back after a stop; returns the entry or -1 when all entries are taken.
int arm_restore(int fd, const termios& saved, const termios& raw);

// How often the process stopped with the terminal of an entry given back, counted from an
// arbitrary start. It goes up after the continue, and not for a stop the kernel discarded.
std::uint32_t stop_count(int entry);

// The guard is about to give the saved mode back: from here on no stop handler puts raw
// mode on the terminal again. Waits for one that is doing so right now.
void begin_release(int entry);

// Forgets an entry of arm_restore().
void disarm_restore(int entry);

}  // namespace platform::terminal::detail
