#include "orlenta_bench_harness/own_vhost.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

extern char** environ;

namespace orlenta::bench {
namespace {

// Runs rabbitmqctl with the node's environment from the state file; the words go to it as
// arguments, so nothing of them is read as shell text. Its output when it fails.
std::expected<void, std::string> control(const std::string& state_file,
                                         std::vector<std::string> words) {
  std::vector<std::string> argv = {"/bin/bash", "-c",        "source \"$0\" && exec \"$@\"",
                                   state_file,  RABBITMQCTL, "-q"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> raw;
  for (auto& word : argv)
    raw.push_back(word.data());
  raw.push_back(nullptr);

  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  std::array<char, 512> chunk;
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (spawned != 0) return std::unexpected("could not start bash");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!output.empty() && output.back() == '\n')
      output.pop_back();
    return std::unexpected(fmt::format("rabbitmqctl {} failed: {}", words.front(), output));
  }
  return {};
}

}  // namespace

std::string broker_state_file(int port) {
  const char* tmp = std::getenv("TMPDIR");
  return fmt::format("{}/orlenta-broker-{}.state", tmp != nullptr && *tmp != '\0' ? tmp : "/tmp",
                     port);
}

std::expected<std::optional<OwnVhost>, std::string> OwnVhost::create(const BrokerTarget& broker,
                                                                     const std::string& name) {
  std::string state_file = broker_state_file(broker.port);
  if (!std::filesystem::exists(state_file) || !std::filesystem::exists(RABBITMQCTL)) {
    return std::optional<OwnVhost>();
  }
  // Left by a killed run under this name (names carry the pid): none of it is anyone else's.
  (void)control(state_file, {"delete_vhost", name});
  if (auto made = control(state_file, {"add_vhost", name}); !made) {
    return std::unexpected(made.error());
  }
  // From here on the vhost is deleted again on every way out.
  OwnVhost vhost(std::move(state_file), broker.with_vhost(name));
  if (auto allowed = control(vhost.state_file_,
                             {"set_permissions", "-p", name, broker.user, ".*", ".*", ".*"});
      !allowed) {
    return std::unexpected(allowed.error());
  }
  return std::optional<OwnVhost>(std::move(vhost));
}

OwnVhost::OwnVhost(OwnVhost&& other) noexcept
    : state_file_(std::exchange(other.state_file_, std::string())),
      target_(std::move(other.target_)) {}

OwnVhost::~OwnVhost() {
  if (!state_file_.empty()) (void)control(state_file_, {"delete_vhost", target_.vhost});
}

}  // namespace orlenta::bench
