// Test access to the pool's connection and slot channels, which it never hands out.
#pragma once

#include "quorbinet_common/rabbitmq.hpp"

namespace quorbinet::common {

class RabbitMQPoolTestPeer {
 public:
  static platform::amqp::Connection connection(const RabbitMQPool& pool) {
    return pool.connection_;
  }
  static platform::amqp::Channel slot(const RabbitMQPool& pool, std::size_t index) {
    return pool.channels_.at(index)->channel;
  }
};

}  // namespace quorbinet::common
