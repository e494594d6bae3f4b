// The one error the pool makes itself.
#pragma once

#include <expected>
#include <string>

#include "quorbinet_common/error.hpp"

namespace quorbinet::common::detail {

inline std::unexpected<QuorbinetError> rabbitmq_error(std::string text) {
  return std::unexpected(QuorbinetError(QuorbinetError::RabbitMQError(std::move(text))));
}

}  // namespace quorbinet::common::detail
