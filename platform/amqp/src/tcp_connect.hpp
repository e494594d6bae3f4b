// The plain TCP connect of the engine: rabbitmq-c's own loses the reason ("Connection refused").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace platform::amqp::detail {

// A connected TCP socket as the library's own open leaves it (non-blocking, TCP_NODELAY),
// trying each address of the host in turn within one deadline; the error names the reason of
// the last address tried.
std::expected<int, std::string> open_tcp(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds timeout);

}  // namespace platform::amqp::detail
