// A plain blocking AMQP client for the fault runs: publishes the stream, counts a queue and
// reads dead-lettered messages together with the reason the broker gives for each.
#pragma once

#include <amqp.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orlenta::testing {

class BrokerClient {
 public:
  struct Message {
    std::string body;
    std::string death_reason;  // "rejected", "expired", ... ; empty when never dead-lettered
  };

  static std::expected<BrokerClient, std::string> connect(const std::string& url);
  BrokerClient(BrokerClient&& other) noexcept;
  BrokerClient& operator=(BrokerClient&&) = delete;
  ~BrokerClient();

  std::expected<void, std::string> declare_fanout(const std::string& exchange);
  std::expected<void, std::string> publish(const std::string& exchange, std::string_view body);
  struct QueueState {
    std::uint32_t messages = 0;  // ready ones
    std::uint32_t consumers = 0;
  };
  // By a passive declaration; nothing when the queue does not exist.
  std::expected<std::optional<QueueState>, std::string> queue_state(const std::string& queue);
  // Consumes without acknowledgements: the broker forgets each message once it is sent.
  std::expected<void, std::string> consume(const std::string& queue);
  // The next consumed message, or nothing when none came within `timeout`.
  std::expected<std::optional<Message>, std::string> next(std::chrono::milliseconds timeout);
  // A graceful close: once it returns, the broker has handled everything sent before.
  std::expected<void, std::string> close();

 private:
  explicit BrokerClient(amqp_connection_state_t connection) : connection_(connection) {}
  std::expected<void, std::string> check(std::string_view what);
  std::expected<void, std::string> open_channel();

  amqp_connection_state_t connection_ = nullptr;
  // The broker closes a channel that a declaration failed on; the client goes on with a new one.
  amqp_channel_t channel_ = 0;
};

}  // namespace orlenta::testing
