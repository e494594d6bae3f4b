/*
 * Creates a RabbitMQ virtual host for one run and deletes it again when the owning object is
 * destroyed. Each rabbitmqctl call runs under bash, after sourcing a state file chosen by the
 * broker's port. create returns an empty optional when that state file or the rabbitmqctl binary
 * is missing. It returns an error string when the script fails. The move constructor empties the
 * source's name, so only one object deletes the host.
 */
#include "own_vhost.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orlenta::bench {

namespace {

constexpr const char* CTL = "/usr/lib/rabbitmq/bin/rabbitmqctl";

// Runs `script` in bash with the node's environment; the words are passed as $2, $3 ... so
// that nothing of them is read as shell text.
int run_ctl(const std::string& state_file, const std::string& script,
            const std::vector<std::string>& words) {
  const std::string body = "source \"$1\" && " + script;
  // Positional parameters come out as $0 "bash", $1 the state file, $2 the rabbitmqctl path, then
  // the words from $3 on; with words {name, user}, $3 is the name and $4 the user.
  std::vector<std::string> argv{"/bin/bash", "-c", body, "bash", state_file, CTL};
  argv.insert(argv.end(), words.begin(), words.end());
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& word : argv)
      args.push_back(word.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only if execv fails; the child exits with 127 without running any of the parent's
    // exit handlers.
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal, like a failed fork or wait, gives -1, which callers treat as a
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<std::optional<OwnVhost>, std::string> OwnVhost::create(const BrokerTarget& broker,
                                                                     const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  // With TMPDIR unset or empty and port 5672 the path is "/tmp/orlenta-broker-5672.state".
  const std::string state_file = fmt::format(
      "{}/orlenta-broker-{}.state", tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", broker.port);
  if (!std::filesystem::exists(state_file) || !std::filesystem::exists(CTL)) {
    return std::optional<OwnVhost>();
  }
  // The && chain skips set_permissions when add_vhost fails; the three '.*' patterns give the user
  // configure, write and read rights on every resource of the host.
  const int status = run_ctl(state_file,
                             "\"$2\" -q add_vhost \"$3\" >/dev/null && "
                             "\"$2\" -q set_permissions -p \"$3\" \"$4\" '.*' '.*' '.*' >/dev/null",
                             {name, broker.user});
  if (status != 0) {
    return std::unexpected(
        fmt::format("rabbitmqctl could not add the virtual host {} ({})", name, status));
  }
  return std::optional<OwnVhost>(OwnVhost(state_file, name));
}

OwnVhost::OwnVhost(OwnVhost&& other) noexcept
    : state_file_(std::move(other.state_file_)), name_(std::exchange(other.name_, std::string())) {}

OwnVhost::~OwnVhost() {
  if (name_.empty()) return;
  // The exit status is ignored, because a destructor has no way to report it.
  run_ctl(state_file_, "\"$2\" -q delete_vhost \"$3\" >/dev/null", {name_});
}

}  // namespace orlenta::bench
