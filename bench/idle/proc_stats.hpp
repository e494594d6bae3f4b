// Reads a running process's CPU time and context switches from /proc, per thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orlenta::bench {

struct ThreadSample {
  std::string name;        // /proc/.../comm
  std::string blocked_in;  // the system call the thread waits in ("running" when on a CPU)
  double user_seconds = 0;
  double system_seconds = 0;
  std::optional<double> on_cpu_seconds;  // /proc/.../schedstat, finer than the tick counts
  std::uint64_t voluntary = 0;           // the thread gave up the CPU: it went to sleep
  std::uint64_t involuntary = 0;         // the scheduler took the CPU away
};

struct ProcessSample {
  std::chrono::steady_clock::time_point taken;
  std::map<pid_t, ThreadSample> threads;  // by thread id
};

// Every thread of `pid` as it stands now; empty when the process is gone.
ProcessSample sample_process(pid_t pid);

// What one thread did between two samples (a thread that started meanwhile counts from zero).
struct ThreadDelta {
  pid_t tid = 0;
  std::string name;
  std::string blocked_in;  // at the end of the window
  double cpu_seconds = 0;  // user + system
  std::optional<double> on_cpu_seconds;
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
};

struct ProcessDelta {
  double wall_seconds = 0;
  double user_seconds = 0;
  double system_seconds = 0;
  std::optional<double> on_cpu_seconds;
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
  int threads_ended = 0;  // in the first sample but not the second: their counts are lost
  std::map<pid_t, ThreadDelta> threads;
};

ProcessDelta difference(const ProcessSample& before, const ProcessSample& after);

}  // namespace orlenta::bench
