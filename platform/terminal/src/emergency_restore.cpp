#include "emergency_restore.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace platform::terminal::detail {
namespace {

// Read from signal handlers, so only lock-free atomics and plain data.
struct Entry {
  std::atomic<int> state{0};
  std::atomic<std::uint32_t> stops{0};  // stops with this terminal given back
  int fd = -1;
  termios saved{};
  termios raw{};
};

constexpr int FREE = 0;
constexpr int WRITING = 1;
constexpr int ARMED = 2;
constexpr int APPLYING = 3;   // a stop handler is putting raw mode back
constexpr int RELEASING = 4;  // the guard is giving the saved mode back
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

constexpr std::size_t ENTRIES = 8;
std::array<Entry, ENTRIES> entries;

// Every signal whose default action ends the process (signal(7)), except SIGKILL, which
// cannot be caught; the real-time signals follow.
constexpr std::array FATAL_SIGNALS = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

std::mutex install_mutex;
bool hooks_installed = false;
std::terminate_handler previous_terminate = nullptr;

// Last entry first: guards nested on one terminal and released in reverse order end at the
// oldest saved mode.
void restore_all() noexcept {
  for (std::size_t i = ENTRIES; i-- > 0;) {
    Entry& e = entries[i];
    if (e.state.load(std::memory_order_acquire) >= ARMED) ::tcsetattr(e.fd, TCSANOW, &e.saved);
  }
}

void set_action(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  ::sigfillset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

extern "C" void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  restore_all();
  // Die of the same signal: with the default action back, the raised signal is delivered
  // as soon as this handler returns (a fault simply recurs).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

// Raw mode back on the terminals of the foreground process group: after a continue by the
// shell, or at once when the kernel discarded the stop (an orphaned process group, where no
// SIGCONT follows). A process continued in the background leaves the terminal to the shell;
// its owner's resume() waits for the foreground.
void take_back_raw_mode() noexcept {
  const pid_t group = ::getpgrp();
  for (Entry& e : entries) {
    int expected = ARMED;
    if (!e.state.compare_exchange_strong(expected, APPLYING, std::memory_order_acquire)) continue;
    if (::tcgetpgrp(e.fd) == group) ::tcsetattr(e.fd, TCSANOW, &e.raw);
    e.state.store(ARMED, std::memory_order_release);
  }
}

void count_stop() noexcept {
  for (Entry& e : entries) {
    if (e.state.load(std::memory_order_acquire) == ARMED)
      e.stops.fetch_add(1, std::memory_order_release);
  }
}

// The continue that ended a stop, while this handler blocks every signal: it waits here
// unless another thread can take it (keep_stops_off_this_thread() keeps it from them). A stop
// the kernel discarded is followed by none.
bool continued_from_a_stop() noexcept {
  sigset_t pending{};
  return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGCONT) == 1;
}

// The terminal is given back, then the process stops as SIGTSTP's default action would have
// it: the kernel discards that stop in an orphaned process group, which SIGSTOP would not.
// Only async-signal-safe calls.
extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  restore_all();
  set_action(signal_number, SIG_DFL, 0);
  ::raise(signal_number);  // pending: this handler runs with every signal blocked
  sigset_t stop{};
  ::sigemptyset(&stop);
  ::sigaddset(&stop, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until SIGCONT, if at all
  // Counted once it has happened: whatever runs after the continue sees it, nothing before.
  if (continued_from_a_stop()) count_stop();
  // The process goes on after a stop, so interrupted calls are restarted.
  set_action(signal_number, on_stop_signal, SA_RESTART);
  take_back_raw_mode();
  errno = saved_errno;
}

// An ignored signal stays ignored (nohup) and a handler of someone else stays theirs.
void install_if_default(int signal_number, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  const bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
  if (!is_default) return;
  set_action(signal_number, handler, flags);
}

extern "C" void on_process_exit() {
  restore_all();
}

[[noreturn]] void on_terminate() {
  restore_all();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void install_emergency_restore() {
  const std::lock_guard lock(install_mutex);
  for (const int signal_number : FATAL_SIGNALS)
    install_if_default(signal_number, on_fatal_signal, 0);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    install_if_default(signal_number, on_fatal_signal, 0);
  // The process goes on after a stop, so interrupted calls are restarted.
  install_if_default(SIGTSTP, on_stop_signal, SA_RESTART);
  if (!hooks_installed) {
    hooks_installed = true;
    previous_terminate = std::set_terminate(on_terminate);
    std::atexit(on_process_exit);
  }
}

int arm_restore(int fd, const termios& saved, const termios& raw) {
  for (std::size_t i = 0; i < ENTRIES; ++i) {
    Entry& e = entries[i];
    int expected = FREE;
    if (e.state.compare_exchange_strong(expected, WRITING, std::memory_order_acquire)) {
      e.fd = fd;
      e.saved = saved;
      e.raw = raw;
      e.state.store(ARMED, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void begin_release(int entry) {
  if (entry < 0 || static_cast<std::size_t>(entry) >= ENTRIES) return;
  Entry& e = entries[static_cast<std::size_t>(entry)];
  for (;;) {
    int expected = ARMED;
    if (e.state.compare_exchange_weak(expected, RELEASING, std::memory_order_acquire)) return;
    if (expected != ARMED && expected != APPLYING) return;
    // A stop handler on another thread is putting raw mode back: one tcsetattr() to wait out.
    if (expected == APPLYING) std::this_thread::yield();
  }
}

std::uint32_t stop_count(int entry) {
  if (entry < 0 || static_cast<std::size_t>(entry) >= ENTRIES) return 0;
  return entries[static_cast<std::size_t>(entry)].stops.load(std::memory_order_acquire);
}

void disarm_restore(int entry) {
  if (entry >= 0 && static_cast<std::size_t>(entry) < ENTRIES) {
    entries[static_cast<std::size_t>(entry)].state.store(FREE, std::memory_order_release);
  }
}

}  // namespace platform::terminal::detail
