#include <algorithm>

#include "quorbinet_common/rabbitmq.hpp"

namespace quorbinet::common {

bool is_known_exchange(std::string_view name) {
  return std::find(KNOWN_EXCHANGES.begin(), KNOWN_EXCHANGES.end(), name) != KNOWN_EXCHANGES.end();
}

std::string mask_url_password(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, authority_end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  std::string masked(url.substr(0, start + colon + 1));
  masked += "***";
  masked += url.substr(start + at);
  return masked;
}

}  // namespace quorbinet::common
