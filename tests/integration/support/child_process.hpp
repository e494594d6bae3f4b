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
  Environment environment{};           // added to (or replacing in) the test's own environment
  std::vector<std::string> unset{};    // removed from the environment
  std::string working_directory{};     // empty: the test's own
  std::vector<int> ignored_signals{};  // ignored from the start, as under nohup
  bool stderr_to_closed_pipe = false;  // standard error on a pipe whose reader is gone
};

// A child on the slave side of a pseudo-terminal, with stdin, stdout and stderr on it and
// the terminal as its controlling terminal.
class PtySession {
 public:
  // The child leads the terminal's session, with the test as its parent in another session: an
  // orphaned process group, as a program started as a tmux pane's command.
  static std::expected<PtySession, std::string> start(const Launch& launch, int columns = 200,
                                                      int rows = 60);
  // As a job-control shell starts a program: a session leader on the terminal (the "shell")
  // runs it in a process group of its own, the terminal's foreground group, and exits with its
  // status. A stop signal stops such a program.
  static std::expected<PtySession, std::string> start_job(const Launch& launch, int columns = 200,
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
  // Writes `bytes` to the screen as another program on the terminal would (a shell's lines),
  // reading the output meanwhile when the terminal is full; gives up after 10 s.
  void write_to_screen(std::string_view bytes);
  // Closes the terminal under the program, as a terminal window closed or a lost connection.
  void close_terminal();
  // The program (in start_job, not its "shell").
  pid_t pid() const { return program_; }

 private:
  PtySession(int master, pid_t pid, pid_t program)
      : master_(master), pid_(pid), program_(program) {}
  bool read_some(std::chrono::milliseconds timeout);
  bool has_exited() const;

  int master_ = -1;
  pid_t pid_ = -1;  // the child the test waits for
  pid_t program_ = -1;
  std::optional<int> status_;
  std::string output_;
};

struct Finished {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The state letter of /proc/PID/stat ('R', 'S', 'T' for stopped, ...), if the process exists.
std::optional<char> process_state(pid_t pid);

// Runs the child in a new session with stdin from /dev/null, so it has no terminal at all.
std::expected<Finished, std::string> run_without_terminal(const Launch& launch,
                                                          std::chrono::milliseconds timeout);

}  // namespace orlenta::testing
