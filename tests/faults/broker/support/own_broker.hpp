// A RabbitMQ node of the fault runs' own on a port of its own, started and stopped with the
// project's scripts, and broker-side closes of one process's connections on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orlenta::testing {

class OwnBroker {
 public:
  OwnBroker(std::string source_dir, std::uint16_t port)
      : source_dir_(std::move(source_dir)), port_(port) {}
  OwnBroker(const OwnBroker&) = delete;
  OwnBroker& operator=(const OwnBroker&) = delete;
  ~OwnBroker() { stop(); }

  // scripts/start-broker for this port, after stopping a node of an earlier run that was
  // left behind; returns once the node answers. The port is these runs' own.
  std::expected<void, std::string> start();
  // scripts/stop-broker for this port.
  void stop();
  std::string url() const;
  std::uint16_t port() const { return port_; }

  // The local ports of the established connections of process `pid` to this node.
  std::vector<std::uint16_t> client_ports(pid_t pid) const;
  // Has the node close those connections, as an operator would; how many it closed.
  std::expected<int, std::string> close_connections_of(pid_t pid) const;

 private:
  void stop_node() const;

  std::string source_dir_;
  std::uint16_t port_;
  bool started_ = false;
};

}  // namespace orlenta::testing
