// Where a job-control stop may land: on the one thread that draws, between whole frames.
#pragma once

#include <signal.h>

namespace platform::terminal {

// Keeps SIGTSTP and SIGCONT off the calling thread and off every thread it starts from now
// on, which inherit its signal mask. Called first in a program, before any thread exists, it
// leaves both signals to the one thread that later calls take_stops_here().
void keep_stops_off_this_thread();

// The calling thread takes SIGTSTP and SIGCONT from now on. The stop handler of RawMode
// counts a stop when the continue that ended it is still pending in the handler, which it is
// when no other thread can take SIGCONT.
void take_stops_here();

// While it lives, a SIGTSTP for the calling thread waits, and is taken when the guard ends:
// what the thread writes meanwhile reaches the terminal whole before the process stops, and
// a stop counted before the guard was made cannot happen after it.
class StopsDeferred {
 public:
  StopsDeferred();
  ~StopsDeferred();
  StopsDeferred(const StopsDeferred&) = delete;
  StopsDeferred& operator=(const StopsDeferred&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace platform::terminal
