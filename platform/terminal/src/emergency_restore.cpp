#include "emergency_restore.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace platform::terminal::detail {
namespace {

// Read from signal handlers, so only lock-free atomics and plain data.
struct Entry {
  std::atomic<int> state{0};
  int fd = -1;
  termios saved{};
};

constexpr int FREE = 0;
constexpr int WRITING = 1;
constexpr int ARMED = 2;
static_assert(std::atomic<int>::is_always_lock_free);

constexpr std::size_t ENTRIES = 8;
std::array<Entry, ENTRIES> entries;

constexpr std::array<int, 8> FATAL_SIGNALS = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                              SIGSEGV, SIGBUS, SIGFPE,  SIGILL};

std::mutex install_mutex;
bool hooks_installed = false;
std::terminate_handler previous_terminate = nullptr;

// Last entry first: guards nested on one terminal and released in reverse order end at the
// oldest saved mode.
void restore_all() noexcept {
  for (std::size_t i = ENTRIES; i-- > 0;) {
    Entry& e = entries[i];
    if (e.state.load(std::memory_order_acquire) == ARMED) ::tcsetattr(e.fd, TCSANOW, &e.saved);
  }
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
  for (const int signal_number : FATAL_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // An ignored signal stays ignored (nohup) and a handler of someone else stays theirs.
    const bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (!is_default) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    ::sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  if (!hooks_installed) {
    hooks_installed = true;
    previous_terminate = std::set_terminate(on_terminate);
    std::atexit(on_process_exit);
  }
}

int arm_restore(int fd, const termios& saved) {
  for (std::size_t i = 0; i < ENTRIES; ++i) {
    Entry& e = entries[i];
    int expected = FREE;
    if (e.state.compare_exchange_strong(expected, WRITING, std::memory_order_acquire)) {
      e.fd = fd;
      e.saved = saved;
      e.state.store(ARMED, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void disarm_restore(int entry) {
  if (entry >= 0 && static_cast<std::size_t>(entry) < ENTRIES) {
    entries[static_cast<std::size_t>(entry)].state.store(FREE, std::memory_order_release);
  }
}

}  // namespace platform::terminal::detail
