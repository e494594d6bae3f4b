// Gives terminals their saved modes back when the process dies before its guards can.
#pragma once

#include <termios.h>

namespace platform::terminal::detail {

// Installs the handlers for the signals that end the process and for SIGTSTP (each only
// while the signal's action is the default) and, once per process, the std::terminate and
// exit hooks. Safe to call again.
void install_emergency_restore();

// Remembers `fd` and its mode for an emergency restore; returns the entry or -1 when all
// entries are taken.
int arm_restore(int fd, const termios& saved);

// Forgets an entry of arm_restore().
void disarm_restore(int entry);

}  // namespace platform::terminal::detail
