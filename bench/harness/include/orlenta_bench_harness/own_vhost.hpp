// A virtual host of the run's own on the test broker, so that its exchanges and queues meet no
// one else's (the program's exchange must be one of the family's known names, which other runs
// use too). Made and deleted with rabbitmqctl through the state file of scripts/start-broker.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "orlenta_bench_harness/broker_url.hpp"

namespace orlenta::bench {

inline constexpr const char* RABBITMQCTL = "/usr/lib/rabbitmq/bin/rabbitmqctl";

// Where scripts/start-broker leaves the environment that reaches its node on `port`.
std::string broker_state_file(int port);

class OwnVhost {
 public:
  // Makes the virtual host `name` (after deleting one a killed run left under that name) and
  // gives the URL's user every permission on it. Nothing when this machine has no state file
  // for the broker's port or no rabbitmqctl: the broker is not one of scripts/start-broker.
  static std::expected<std::optional<OwnVhost>, std::string> create(const BrokerTarget& broker,
                                                                    const std::string& name);
  OwnVhost(OwnVhost&& other) noexcept;
  OwnVhost& operator=(OwnVhost&&) = delete;
  ~OwnVhost();  // deletes the vhost with everything in it

  const std::string& name() const { return target_.vhost; }
  // The broker as given, in this vhost.
  const BrokerTarget& target() const { return target_; }
  const std::string& url() const { return target_.url; }

 private:
  OwnVhost(std::string state_file, BrokerTarget target)
      : state_file_(std::move(state_file)), target_(std::move(target)) {}

  std::string state_file_;  // empty once moved from
  BrokerTarget target_;
};

}  // namespace orlenta::bench
