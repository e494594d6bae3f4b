/*
 * Formats an error code as its message, adding "(os error N)" with the raw number only for the
 * system and generic categories.
 */
#include "platform_terminal/os_error.hpp"

#include <fmt/format.h>

namespace platform::terminal {

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

}  // namespace platform::terminal
