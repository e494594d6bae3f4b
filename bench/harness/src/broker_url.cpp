#include "orlenta_bench_harness/broker_url.hpp"

#include <amqp.h>

#include <fmt/format.h>

#include <algorithm>

namespace orlenta::bench {
namespace {

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    out += unreserved ? std::string(1, c) : fmt::format("%{:02X}", byte);
  }
  return out;
}

}  // namespace

BrokerTarget BrokerTarget::with_vhost(std::string_view name) const {
  BrokerTarget other = *this;
  other.vhost = std::string(name);
  const auto scheme = url.find("://");
  const auto authority = scheme == std::string::npos ? 0 : scheme + 3;
  const auto path = std::min(url.find('/', authority), url.size());
  other.url = url.substr(0, path) + "/" + percent_encoded(name);
  return other;
}

std::expected<BrokerTarget, std::string> parse_broker_url(const std::string& url) {
  std::string copy = url;  // the parser writes into its input
  amqp_connection_info info{};
  if (amqp_parse_url(copy.data(), &info) != AMQP_STATUS_OK) {
    return std::unexpected("cannot read the broker URL");
  }
  if (info.ssl) return std::unexpected("amqps is not supported here");
  return BrokerTarget{url, info.user, info.password, info.host, info.port, info.vhost};
}

}  // namespace orlenta::bench
