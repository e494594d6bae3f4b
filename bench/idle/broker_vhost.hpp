// A virtual host of the bench's own on the test broker, so no other run's traffic reaches the
// idle program although it consumes from the family's usual exchange.
#pragma once

#include <expected>
#include <string>

namespace orlenta::bench {

class BrokerVhost {
 public:
  // Creates "orlenta-idle-<pid>" through the broker's control tool, reached with the state
  // file of scripts/start-broker for the URL's port, and lets the URL's user in.
  static std::expected<BrokerVhost, std::string> create(const std::string& broker_url);
  BrokerVhost(BrokerVhost&& other) noexcept;
  BrokerVhost& operator=(BrokerVhost&&) = delete;
  ~BrokerVhost();  // deletes the vhost with everything in it

  // The broker URL with this vhost in place of its own.
  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }

 private:
  BrokerVhost(std::string state_file, std::string name, std::string url)
      : state_file_(std::move(state_file)), name_(std::move(name)), url_(std::move(url)) {}

  std::string state_file_;
  std::string name_;
  std::string url_;
};

}  // namespace orlenta::bench
