/*
 * Builds a ProcessSample from a process's /proc files. Memory figures come from status, CPU ticks
 * from stat, and context switches are summed over the status file of each thread directory under
 * task. A separate function reads the one-minute load average. An unreadable file reads as empty
 * text, which gives nullopt for the sample or zero for a field.
 */
#include "proc_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace orlenta::bench {

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened yields an empty string rather than an error.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A number after "key:" in a status file.
std::optional<std::uint64_t> status_number(const std::string& status, const std::string& key) {
  // The leading newline anchors the key to the start of a line; for "VmHWM" the number is read
  // from 7 characters past the newline, after the colon, with spaces skipped by >>.
  const auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream value(status.substr(at + key.size() + 2));
  std::uint64_t kib = 0;
  if (!(value >> kib)) return std::nullopt;
  return kib;
}

}  // namespace

std::optional<ProcessSample> sample_process(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string status = read_all(base + "/status");
  const std::string stat = read_all(base + "/stat");
  // The last ')' is used because the command name inside the parentheses may itself hold ')' or
  // spaces.
  const auto close = stat.rfind(')');
  if (status.empty() || close == std::string::npos) return std::nullopt;
  // After the command name: state (field 3) ... utime (14), stime (15).
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  // Skips fields 3 to 13, eleven words, so that the next two reads are utime and stime.
  for (int field = 3; field < 14; ++field)
    fields >> skip;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  ProcessSample sample;
  sample.peak_rss_kib = status_number(status, "VmHWM").value_or(0);
  sample.rss_kib = status_number(status, "VmRSS").value_or(0);
  std::error_code ignored;
  // A task directory that cannot be listed is skipped through the error code, leaving the count at
  // zero.
  for (const auto& task : std::filesystem::directory_iterator(base + "/task", ignored)) {
    const std::string task_status = read_all(task.path().string() + "/status");
    sample.context_switches += status_number(task_status, "voluntary_ctxt_switches").value_or(0) +
                               status_number(task_status, "nonvoluntary_ctxt_switches").value_or(0);
  }
  sample.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return sample;
}

double load_average() {
  std::istringstream in(read_all("/proc/loadavg"));
  double one = 0;
  in >> one;
  return one;
}

}  // namespace orlenta::bench
