#include "own_broker.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace orlenta::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* CTL = "/usr/lib/rabbitmq/bin/rabbitmqctl";

struct Ran {
  int status = -1;
  std::string output;
};

Ran run_command(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  std::array<char, 512> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
    ran.output += chunk.data();
  ran.status = ::pclose(pipe);
  return ran;
}

fs::path state_file(std::uint16_t port) {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
         fmt::format("orlenta-broker-{}.state", port);
}

std::set<unsigned long> socket_inodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.rfind("socket:[", 0) != 0) continue;
    inodes.insert(std::stoul(target.substr(8)));
  }
  return inodes;
}

}  // namespace

std::expected<void, std::string> OwnBroker::start() {
  // A node that an earlier run left behind (it was killed) still holds that run's queues.
  stop_node();
  const Ran ran = run_command(
      fmt::format("ORLENTA_BROKER_PORT={} '{}/scripts/start-broker'", port_, source_dir_));
  if (ran.status != 0) return std::unexpected("start-broker failed: " + ran.output);
  if (!fs::exists(state_file(port_))) {
    return std::unexpected(
        fmt::format("port {} answers, but not with a node of these runs", port_));
  }
  started_ = true;
  return {};
}

void OwnBroker::stop() {
  if (!started_) return;
  stop_node();
  started_ = false;
}

void OwnBroker::stop_node() const {
  run_command(fmt::format("ORLENTA_BROKER_PORT={} '{}/scripts/stop-broker'", port_, source_dir_));
}

std::string OwnBroker::url() const {
  return fmt::format("amqp://guest:guest@127.0.0.1:{}/%2f", port_);
}

std::vector<std::uint16_t> OwnBroker::client_ports(pid_t pid) const {
  const std::set<unsigned long> inodes = socket_inodes(pid);
  std::vector<std::uint16_t> ports;
  std::ifstream table(fmt::format("/proc/{}/net/tcp", pid));
  std::string line;
  std::getline(table, line);  // the column heads
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state != "01" || !inodes.contains(inode)) continue;  // 01: established
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(
          std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port_of(remote) == port_) ports.push_back(port_of(local));
  }
  return ports;
}

std::expected<int, std::string> OwnBroker::close_connections_of(pid_t pid) const {
  const std::vector<std::uint16_t> ports = client_ports(pid);
  if (ports.empty()) return 0;
  const std::string erlang = fmt::format(
      "length([rabbit_networking:close_connection(P, \"fault run\") || P <- "
      "rabbit_networking:connections(), lists:member(proplists:get_value(peer_port, "
      "rabbit_networking:connection_info(P, [peer_port])), [{}])]).",
      fmt::join(ports, ","));
  const std::string command =
      fmt::format("bash -c 'source \"$0\" && exec \"$1\" -q eval \"$2\"' '{}' '{}' '{}'",
                  state_file(port_).string(), CTL, erlang);
  // The control tool boots a VM of its own and can miss the node on a busy machine; a close
  // that found nothing to close is harmless, so a failed run is repeated.
  Ran ran;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ran = run_command(command);
    if (ran.status == 0) return std::atoi(ran.output.c_str());
  }
  return std::unexpected("rabbitmqctl eval failed: " + ran.output);
}

}  // namespace orlenta::testing
