// How much of a TCP socket's outgoing data the peer has taken so far.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::websocket::detail {

// The bytes the peer has acknowledged on the connected TCP socket fd since it opened; none
// when the system cannot tell. Kept apart from Asio, whose <netinet/tcp.h> clashes with
// <linux/tcp.h>, the only header with the kernel's counter.
std::optional<std::uint64_t> bytes_acked(int fd);

}  // namespace platform::websocket::detail
