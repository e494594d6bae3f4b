// The broker URL a benchmark is given, read with rabbitmq-c's parser so that the benchmarks'
// own broker clients never depend on the program's AMQP layer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orlenta::bench {

struct BrokerTarget {
  std::string url;  // as given
  // Percent-decoded.
  std::string user;
  std::string password;
  std::string host;
  int port = 5672;
  std::string vhost;

  // The same broker and credentials with another virtual host: the URL keeps its scheme and
  // authority as given and takes the name percent-encoded as its path.
  BrokerTarget with_vhost(std::string_view name) const;
};

// amqp://user:password@host:port/vhost (no query); amqps is refused.
std::expected<BrokerTarget, std::string> parse_broker_url(const std::string& url);

}  // namespace orlenta::bench
