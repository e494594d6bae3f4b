// What the kernel counts for a process: peak and current resident memory, CPU time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orlenta::bench {

struct ProcessSample {
  std::uint64_t peak_rss_kib = 0;      // VmHWM
  std::uint64_t rss_kib = 0;           // VmRSS
  double cpu_seconds = 0;              // user + system, all threads, living and ended
  std::uint64_t context_switches = 0;  // voluntary and not, of the threads still living
};

std::optional<ProcessSample> sample_process(pid_t pid);

// The load average over the last minute, as /proc/loadavg gives it.
double load_average();

}  // namespace orlenta::bench
