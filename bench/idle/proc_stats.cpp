#include "proc_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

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
  try {
    return syscall_name(std::stol(*text));
  } catch (const std::exception&) {
    return "?";
  }
}

std::uint64_t status_field(const std::string& status, std::string_view key) {
  const auto at = status.find(key);
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + key.size()));
}

}  // namespace

ProcessSample sample_process(pid_t pid) {
  ProcessSample sample;
  sample.taken = std::chrono::steady_clock::now();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    const fs::path task = entry.path();
    const auto stat = read_text(task / "stat");
    const auto status = read_text(task / "status");
    if (!stat || !status) continue;  // ended while we looked
    ThreadSample thread;
    thread.name = trimmed(read_text(task / "comm").value_or(""));
    thread.blocked_in = blocked_in(task);
    // Fields after the parenthesised name: state is the 3rd, utime the 14th, stime the 15th.
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
      fields >> skip;
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    fields >> utime >> stime;
    thread.user_seconds = static_cast<double>(utime) / tick;
    thread.system_seconds = static_cast<double>(stime) / tick;
    if (const auto schedstat = read_text(task / "schedstat")) {
      thread.on_cpu_seconds = static_cast<double>(std::stoull(*schedstat)) / 1e9;
    }
    thread.voluntary = status_field(*status, "voluntary_ctxt_switches:");
    thread.involuntary = status_field(*status, "nonvoluntary_ctxt_switches:");
    sample.threads.emplace(std::stoi(entry.path().filename().string()), std::move(thread));
  }
  return sample;
}

ProcessDelta difference(const ProcessSample& before, const ProcessSample& after) {
  ProcessDelta delta;
  delta.wall_seconds = std::chrono::duration<double>(after.taken - before.taken).count();
  bool on_cpu_known = true;
  double on_cpu = 0;
  for (const auto& [tid, now] : after.threads) {
    const auto then = before.threads.find(tid);
    const ThreadSample start = then != before.threads.end() ? then->second : ThreadSample{};
    ThreadDelta thread;
    thread.tid = tid;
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
    delta.user_seconds += user;
    delta.system_seconds += system;
    delta.voluntary += thread.voluntary;
    delta.involuntary += thread.involuntary;
    delta.threads.emplace(tid, std::move(thread));
  }
  if (on_cpu_known) delta.on_cpu_seconds = on_cpu;
  for (const auto& [tid, thread] : before.threads)
    if (!after.threads.contains(tid)) ++delta.threads_ended;
  return delta;
}

}  // namespace orlenta::bench
