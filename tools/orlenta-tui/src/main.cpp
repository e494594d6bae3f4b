#include <cstdio>
#include <cstdlib>

#include "orlenta_tui/app.hpp"

int main(int argc, char** argv) {
  const int status = orlenta::tui::run_orlenta(argc, argv);
  // The terminal is back and every line is written; tasks of the stopped runtime are not run
  // down (a broker reply in flight could land in a destroyed executor).
  std::fflush(nullptr);
  std::_Exit(status);
}
