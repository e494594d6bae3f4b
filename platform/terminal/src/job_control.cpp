/*
 * Steers SIGTSTP and SIGCONT between threads by editing the calling thread's signal mask.
 * StopsDeferred blocks SIGTSTP alone for its lifetime and puts back the mask from before when
 * destroyed, which is when a stop that arrived in the meantime is delivered.
 */
#include "platform_terminal/job_control.hpp"

#include <pthread.h>

#include <initializer_list>

namespace platform::terminal {
namespace {

sigset_t signals_of(std::initializer_list<int> numbers) {
  sigset_t set{};
  ::sigemptyset(&set);
  for (const int number : numbers)
    ::sigaddset(&set, number);
  return set;
}

}  // namespace

void keep_stops_off_this_thread() {
  const sigset_t job_control = signals_of({SIGTSTP, SIGCONT});
  ::pthread_sigmask(SIG_BLOCK, &job_control, nullptr);
}

void take_stops_here() {
  const sigset_t job_control = signals_of({SIGTSTP, SIGCONT});
  ::pthread_sigmask(SIG_UNBLOCK, &job_control, nullptr);
}

// Keeping the earlier mask means a nested guard leaves SIGTSTP blocked when it ends.
StopsDeferred::StopsDeferred() {
  const sigset_t stop = signals_of({SIGTSTP});
  ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

StopsDeferred::~StopsDeferred() {
  // A stop that came meanwhile is taken here, before this returns.
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace platform::terminal
