#include "broker_vhost.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform_amqp/uri.hpp"

extern char** environ;

namespace orlenta::bench {
namespace {

constexpr const char* CTL = "/usr/lib/rabbitmq/bin/rabbitmqctl";

// Runs the control tool with the node's environment from the state file; its output on failure.
std::expected<void, std::string> control(const std::string& state_file,
                                         std::vector<std::string> words) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "source \"$0\" && exec \"$@\"",
                                   state_file,  CTL,  "-q"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> raw;
  for (auto& word : argv)
    raw.push_back(word.data());
  raw.push_back(nullptr);

  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return std::unexpected("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  std::array<char, 512> chunk;
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk.data(), chunk.size())) > 0;)
    output.append(chunk.data(), static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return std::unexpected("could not start bash");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(fmt::format("rabbitmqctl {} failed: {}", words.front(), output));
  }
  return {};
}

}  // namespace

std::expected<BrokerVhost, std::string> BrokerVhost::create(const std::string& broker_url) {
  auto uri = platform::amqp::parse_uri(broker_url);
  if (!uri) return std::unexpected(uri.error().message());
  const char* tmp = std::getenv("TMPDIR");
  const std::string state_file =
      fmt::format("{}/orlenta-broker-{}.state", tmp != nullptr && *tmp ? tmp : "/tmp", uri->port);
  if (!std::filesystem::exists(state_file) || !std::filesystem::exists(CTL)) {
    return std::unexpected(
        fmt::format("no broker control here ({} or {} missing)", state_file, CTL));
  }

  const std::string name = fmt::format("orlenta-idle-{}", ::getpid());
  // Left over by a run of this pid that was killed; none of it is anyone else's.
  (void)control(state_file, {"delete_vhost", name});
  if (auto made = control(state_file, {"add_vhost", name}); !made) {
    return std::unexpected(made.error());
  }
  BrokerVhost vhost(state_file, name, "");
  if (auto allowed =
          control(state_file, {"set_permissions", "-p", name, uri->user, ".*", ".*", ".*"});
      !allowed) {
    return std::unexpected(allowed.error());
  }
  // The authority as given, then the vhost (its name needs no percent-encoding).
  const auto authority = broker_url.find("//");
  const auto path = broker_url.find_first_of("/?", authority + 2);
  vhost.url_ = broker_url.substr(0, path) + "/" + name;
  return vhost;
}

BrokerVhost::BrokerVhost(BrokerVhost&& other) noexcept
    : state_file_(std::move(other.state_file_)),
      name_(std::move(other.name_)),
      url_(std::move(other.url_)) {
  other.name_.clear();
}

BrokerVhost::~BrokerVhost() {
  if (!name_.empty()) (void)control(state_file_, {"delete_vhost", name_});
}

}  // namespace orlenta::bench
