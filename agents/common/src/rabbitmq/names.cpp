#include <algorithm>

#include "quorbinet_common/rabbitmq.hpp"

#include "platform_amqp/uri.hpp"

namespace quorbinet::common {

bool is_known_exchange(std::string_view name) {
  return std::find(KNOWN_EXCHANGES.begin(), KNOWN_EXCHANGES.end(), name) != KNOWN_EXCHANGES.end();
}

std::string mask_url_password(std::string_view url) {
  // The password as the connection's own URI reader takes it, so that the two never disagree.
  const auto password = platform::amqp::password_span(url);
  if (!password || password->length == 0) return std::string(url);
  std::string masked(url.substr(0, password->offset));
  masked += "***";
  masked += url.substr(password->offset + password->length);
  return masked;
}

}  // namespace quorbinet::common
