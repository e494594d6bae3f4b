// What the kernel counts for a running process, read from /proc: memory, CPU time, and per
// thread its CPU time, context switches and the call it waits in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orlenta::bench {

struct ThreadSample {
  std::string name;        // /proc/<pid>/task/<tid>/comm
  std::string blocked_in;  // the system call the thread waits in ("running" when on a CPU)
  double user_seconds = 0;
  double system_seconds = 0;
  std::optional<double> on_cpu_seconds;  // schedstat, finer than the tick counts
  std::uint64_t voluntary = 0;           // the thread gave up the CPU: it went to sleep
  std::uint64_t involuntary = 0;         // the scheduler took the CPU away
};

struct ProcessSample {
  std::chrono::steady_clock::time_point taken;
  std::uint64_t peak_rss_kib = 0;  // VmHWM
  std::uint64_t rss_kib = 0;       // VmRSS
  // The whole process's: every thread, living and ended (10 ms ticks).
  double user_seconds = 0;
  double system_seconds = 0;
  std::map<pid_t, ThreadSample> threads;  // the living ones, by thread id

  double cpu_seconds() const { return user_seconds + system_seconds; }
};

// The process as it stands now; nothing when it is gone.
std::optional<ProcessSample> sample_process(pid_t pid);

// What one thread did between two samples (a thread that started meanwhile counts from zero).
struct ThreadDelta {
  std::string name;
  std::string blocked_in;  // at the end of the window
  double cpu_seconds = 0;  // user + system
  std::optional<double> on_cpu_seconds;
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
};

// Threads' figures added up.
struct ThreadsTotal {
  double user_seconds = 0;
  double system_seconds = 0;
  std::optional<double> on_cpu_seconds;  // unknown when a thread has no schedstat
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;

  double cpu_seconds() const { return user_seconds + system_seconds; }
  std::uint64_t context_switches() const { return voluntary + involuntary; }
};

struct ProcessDelta {
  double wall_seconds = 0;
  // The process's own count, threads that ended meanwhile included. It is rounded to ticks
  // apart from the threads' counts, so the two may differ by a tick or so.
  double user_seconds = 0;
  double system_seconds = 0;
  // The threads living at the end: the kernel keeps no count of context switches or on-CPU
  // time for the process, so what a thread that ended meanwhile did there is lost.
  ThreadsTotal living_threads;
  int threads_ended = 0;  // in the first sample but not the second
  std::map<pid_t, ThreadDelta> threads;

  double cpu_seconds() const { return user_seconds + system_seconds; }
};

ProcessDelta difference(const ProcessSample& before, const ProcessSample& after);

// The machine's load average over the last minute, as /proc/loadavg gives it.
double load_average();

}  // namespace orlenta::bench
