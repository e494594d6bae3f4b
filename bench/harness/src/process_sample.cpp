#include "orlenta_bench_harness/process_sample.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace orlenta::bench {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// The whole number at the start of `text` after any blanks.
template <typename T>
std::optional<T> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The number after "key:" at the start of a line of a status file.
std::optional<std::uint64_t> status_number(std::string_view status, std::string_view key) {
  for (std::size_t at = 0; at < status.size();) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return leading_number<std::uint64_t>(line.substr(key.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

struct Ticks {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
};

// utime and stime of a stat file: fields 14 and 15, counted from the pid, after the name in
// parentheses (which may itself hold blanks and parentheses).
std::optional<Ticks> stat_ticks(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // from the 3rd on
  for (std::string_view rest = stat.substr(close + 1); fields.size() < 13;) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    const auto end = std::min(rest.find(' ', start), rest.size());
    fields.push_back(rest.substr(start, end - start));
    rest.remove_prefix(end);
  }
  if (fields.size() < 13) return std::nullopt;
  const auto user = leading_number<std::uint64_t>(fields[11]);
  const auto system = leading_number<std::uint64_t>(fields[12]);
  if (!user || !system) return std::nullopt;
  return Ticks{*user, *system};
}

std::string syscall_name(long number) {
#if defined(__x86_64__)
  switch (number) {
    case 0:
      return "read";
    case 7:
      return "poll";
    case 23:
      return "select";
    case 35:
      return "nanosleep";
    case 202:
      return "futex";
    case 230:
      return "clock_nanosleep";
    case 232:
      return "epoll_wait";
    case 270:
      return "pselect6";
    case 271:
      return "ppoll";
    case 281:
      return "epoll_pwait";
    case 441:
      return "epoll_pwait2";
    default:
      break;
  }
#endif
  return "syscall " + std::to_string(number);
}

// /proc/.../syscall starts with the number of the call the thread waits in.
std::string blocked_in(const fs::path& task) {
  const auto text = read_text(task / "syscall");
  if (!text || text->empty()) return "?";
  if (text->starts_with("running")) return "running";
  const auto number = leading_number<long>(*text);
  return number ? syscall_name(*number) : "?";
}

std::optional<ThreadSample> sample_thread(const fs::path& task, double tick) {
  const auto stat = read_text(task / "stat");
  const auto status = read_text(task / "status");
  if (!stat || !status) return std::nullopt;  // ended while we looked
  const auto ticks = stat_ticks(*stat);
  if (!ticks) return std::nullopt;
  ThreadSample thread;
  thread.name = trimmed(read_text(task / "comm").value_or(""));
  thread.blocked_in = blocked_in(task);
  thread.user_seconds = static_cast<double>(ticks->user) / tick;
  thread.system_seconds = static_cast<double>(ticks->system) / tick;
  if (const auto schedstat = read_text(task / "schedstat")) {
    if (const auto ns = leading_number<std::uint64_t>(*schedstat)) {
      thread.on_cpu_seconds = static_cast<double>(*ns) / 1e9;
    }
  }
  thread.voluntary = status_number(*status, "voluntary_ctxt_switches").value_or(0);
  thread.involuntary = status_number(*status, "nonvoluntary_ctxt_switches").value_or(0);
  return thread;
}

}  // namespace

std::optional<ProcessSample> sample_process(pid_t pid) {
  ProcessSample sample;
  sample.taken = std::chrono::steady_clock::now();
  const fs::path base = fs::path("/proc") / std::to_string(pid);
  const auto status = read_text(base / "status");
  const auto stat = read_text(base / "stat");
  if (!status || !stat) return std::nullopt;
  const auto ticks = stat_ticks(*stat);
  if (!ticks) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  sample.peak_rss_kib = status_number(*status, "VmHWM").value_or(0);
  sample.rss_kib = status_number(*status, "VmRSS").value_or(0);
  sample.user_seconds = static_cast<double>(ticks->user) / tick;
  sample.system_seconds = static_cast<double>(ticks->system) / tick;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base / "task", error)) {
    const auto tid = leading_number<pid_t>(entry.path().filename().string());
    if (!tid) continue;
    if (auto thread = sample_thread(entry.path(), tick)) {
      sample.threads.emplace(*tid, std::move(*thread));
    }
  }
  return sample;
}

ProcessDelta difference(const ProcessSample& before, const ProcessSample& after) {
  ProcessDelta delta;
  delta.wall_seconds = std::chrono::duration<double>(after.taken - before.taken).count();
  delta.user_seconds = after.user_seconds - before.user_seconds;
  delta.system_seconds = after.system_seconds - before.system_seconds;
  ThreadsTotal& total = delta.living_threads;
  bool on_cpu_known = true;
  double on_cpu = 0;
  for (const auto& [tid, now] : after.threads) {
    const auto then = before.threads.find(tid);
    const ThreadSample start = then != before.threads.end() ? then->second : ThreadSample{};
    ThreadDelta thread;
    thread.name = now.name;
    thread.blocked_in = now.blocked_in;
    const double user = now.user_seconds - start.user_seconds;
    const double system = now.system_seconds - start.system_seconds;
    thread.cpu_seconds = user + system;
    if (now.on_cpu_seconds) {
      thread.on_cpu_seconds = *now.on_cpu_seconds - start.on_cpu_seconds.value_or(0);
      on_cpu += *thread.on_cpu_seconds;
    } else {
      on_cpu_known = false;
    }
    thread.voluntary = now.voluntary - start.voluntary;
    thread.involuntary = now.involuntary - start.involuntary;
    total.user_seconds += user;
    total.system_seconds += system;
    total.voluntary += thread.voluntary;
    total.involuntary += thread.involuntary;
    delta.threads.emplace(tid, std::move(thread));
  }
  if (on_cpu_known) total.on_cpu_seconds = on_cpu;
  for (const auto& [tid, thread] : before.threads)
    if (!after.threads.contains(tid)) ++delta.threads_ended;
  return delta;
}

double load_average() {
  return leading_number<double>(read_text("/proc/loadavg").value_or("")).value_or(0);
}

}  // namespace orlenta::bench
