// What an exception that ended a step says to the user.
#pragma once

#include <exception>
#include <string>

namespace orlenta::tui {

// The operating-system error for a system error or exhausted memory, e.g. "Too many open
// files (os error 24)" or "Cannot allocate memory (os error 12)"; else the exception's own
// message. `failure` is not null.
std::string failure_text(std::exception_ptr failure);

}  // namespace orlenta::tui
