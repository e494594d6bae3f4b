// The text of an operating-system error as the program shows it to the user.
#pragma once

#include <string>
#include <system_error>

namespace platform::terminal {

// "<description> (os error <number>)" for a system or generic error, e.g.
// "No such device or address (os error 6)"; the plain message for any other category.
std::string os_error_text(const std::error_code& error);

}  // namespace platform::terminal
