// Runs the real program for end-to-end tests: in a pseudo-terminal, or detached from any
// terminal with its output captured.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlenta::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Launch {
  std::vector<std::string> argv{};
  Environment environment{};         // added to (or replacing in) the test's own environment
  std::vector<std::string> unset{};  // removed from the environment
  std::string working_directory{};   // empty: the test's own
};

// A child on the slave side of a pseudo-terminal, with stdin, stdout and stderr on it and
// the terminal as its controlling terminal.
class PtySession {
 public:
  static std::expected<PtySession, std::string> start(const Launch& launch, int columns = 200,
                                                      int rows = 60);
  PtySession(PtySession&& other) noexcept;
  PtySession& operator=(PtySession&&) = delete;
  ~PtySession();

  void write(std::string_view bytes);
  // Reads until `text` has appeared in the output after byte `from`; false on timeout or
  // when the child's side closed first.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);
  // Reads what arrives during `duration`.
  void drain(std::chrono::milliseconds duration);
  const std::string& output() const { return output_; }
  void send_signal(int signal);
  // The exit status (or 128 + signal) once the child ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The terminal's current mode, as the child left it.
  std::optional<termios> mode() const;
  pid_t pid() const { return pid_; }

 private:
  PtySession(int master, pid_t pid) : master_(master), pid_(pid) {}
  bool read_some(std::chrono::milliseconds timeout);
  bool has_exited() const;

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
};

struct Finished {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the child in a new session with stdin from /dev/null, so it has no terminal at all.
std::expected<Finished, std::string> run_without_terminal(const Launch& launch,
                                                          std::chrono::milliseconds timeout);

}  // namespace orlenta::testing
