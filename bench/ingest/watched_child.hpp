// A consumer under test as a child process: its output is read on a thread of ours, scanned
// for the marks that say how far it has got, and otherwise discarded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orlenta::bench {

using Clock = std::chrono::steady_clock;

struct ChildLaunch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child
  std::vector<std::string> unset;                                // removed in the child
  std::string working_directory;                                 // empty: ours
};

class WatchedChild {
 public:
  // On a pseudo-terminal (its controlling terminal, 200 x 60): ready once `ready_text` has
  // been written, mark i once `mark_texts[i]` has, at the moment we read it.
  static std::expected<std::unique_ptr<WatchedChild>, std::string> start_on_terminal(
      const ChildLaunch& launch, std::string ready_text, std::vector<std::string> mark_texts);
  // With standard output on a pipe: ready at a line "ready", mark i at a line "mark <i> <ns>",
  // at the child's own steady-clock reading <ns>.
  static std::expected<std::unique_ptr<WatchedChild>, std::string> start_on_pipe(
      const ChildLaunch& launch, std::size_t mark_count);

  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;
  ~WatchedChild();

  pid_t pid() const { return pid_; }
  bool wait_ready(std::chrono::milliseconds timeout);
  // When mark `index` was reached; nothing on timeout or when the child's output ended first.
  std::optional<Clock::time_point> wait_mark(std::size_t index, std::chrono::milliseconds timeout);
  std::uint64_t bytes_read() const;
  // The first few kilobytes of its output, for error reports.
  std::string head() const;

  // SIGSTOP, returning once the kernel shows the whole process stopped.
  bool pause();
  void resume();
  // Bytes to the terminal (the quit key).
  void write(std::string_view bytes);
  // The exit status (or 128 + signal) once the child has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Kills it if it has not ended within `grace`.
  void finish(std::chrono::milliseconds grace);

 private:
  enum class Kind { Terminal, Pipe };
  WatchedChild(Kind kind, pid_t pid, int fd, std::string ready_text,
               std::vector<std::string> mark_texts, std::size_t mark_count);
  void read_terminal();
  void read_pipe();
  void note_ready();
  void note_mark(std::size_t index, Clock::time_point at);
  void note_closed();

  const Kind kind_;
  const pid_t pid_;
  const int fd_;
  const std::string ready_text_;
  const std::vector<std::string> mark_texts_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool closed_ = false;
  std::vector<std::optional<Clock::time_point>> marks_;
  std::uint64_t bytes_ = 0;
  std::string head_;
  std::optional<int> status_;
  std::thread reader_;
};

}  // namespace orlenta::bench
