// A virtual host of the run's own on the test broker, so that its queues meet no one else's
// (the program's exchange must be one of the family's known names, which other runs use too).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "amqp_admin.hpp"

namespace orlenta::bench {

class OwnVhost {
 public:
  // Through rabbitmqctl, with the node's environment from the state file that
  // scripts/start-broker wrote for the URL's port; nothing when there is no such file.
  static std::expected<std::optional<OwnVhost>, std::string> create(const BrokerTarget& broker,
                                                                    const std::string& name);
  OwnVhost(OwnVhost&& other) noexcept;
  OwnVhost& operator=(OwnVhost&&) = delete;
  ~OwnVhost();

  const std::string& name() const { return name_; }

 private:
  OwnVhost(std::string state_file, std::string name)
      : state_file_(std::move(state_file)), name_(std::move(name)) {}
  std::string state_file_;
  std::string name_;
};

}  // namespace orlenta::bench
