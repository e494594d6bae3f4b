// The program: its runtime, start-up, event loop and stop, and how they end the process.
#pragma once

#include "orlenta_tui/screen_writer.hpp"

namespace orlenta::tui {

// Runs orlenta and returns the process exit status: 0 after a normal stop or help, 1 after a
// failed start-up (reported on standard error as "Error: " and the error), 2 for a usage
// error, 101 when the runtime cannot be built. The runtime is stopped but not destroyed:
// the caller ends the process with the status at once (std::_Exit after a flush). The table
// is drawn on `table`. Call it before the process has started any thread: stops are kept to
// the thread that draws.
int run_orlenta(int argc, const char* const* argv, ScreenWriter& table = standard_output());

}  // namespace orlenta::tui
