// The benchmark's own broker client, plain blocking rabbitmq-c: it fills queues, reads their
// counts and cleans up, and never goes through the program's AMQP layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orlenta_bench_harness/broker_url.hpp"

struct amqp_connection_state_t_;

namespace orlenta::bench {

struct QueueCounts {
  std::uint32_t ready = 0;  // messages waiting, not counting those delivered and unacknowledged
  std::uint32_t consumers = 0;
};

class BrokerAdmin {
 public:
  static std::expected<BrokerAdmin, std::string> connect(const BrokerTarget& target);
  BrokerAdmin(BrokerAdmin&& other) noexcept;
  BrokerAdmin& operator=(BrokerAdmin&&) = delete;
  ~BrokerAdmin();

  // Nothing when the queue does not exist.
  std::expected<std::optional<QueueCounts>, std::string> inspect(const std::string& queue);
  // The queue and its dead-letter queue with the arguments the program gives its own.
  std::expected<void, std::string> declare_program_like_queue(const std::string& queue);
  std::expected<void, std::string> delete_queue(const std::string& queue);
  // Through the default exchange, straight into `queue`; does not wait for the broker.
  std::expected<void, std::string> publish(const std::string& queue, std::string_view body);

 private:
  explicit BrokerAdmin(amqp_connection_state_t_* conn) : conn_(conn) {}
  std::expected<void, std::string> reopen_probe_channel();

  amqp_connection_state_t_* conn_ = nullptr;
  bool probe_open_ = false;
};

}  // namespace orlenta::bench
