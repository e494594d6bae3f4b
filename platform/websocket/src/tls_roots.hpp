// The root certificates compiled into the program (generated at build time).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::websocket::detail {

// Every built-in root as one PEM bundle.
std::string_view built_in_roots_pem();
std::size_t built_in_root_count();

}  // namespace platform::websocket::detail
