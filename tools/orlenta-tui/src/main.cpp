#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "orlenta_tui/app.hpp"

int main(int argc, char** argv) {
  // Alerts are read on the broker connection's thread and freed on the main thread. With one
  // malloc arena for all threads that memory is reused where it is freed, instead of slowly
  // fragmenting a second arena over a long day.
  mallopt(M_ARENA_MAX, 1);
  const int status = orlenta::tui::run_orlenta(argc, argv);
  // The terminal is back and every line is written; tasks of the stopped runtime are not run
  // down (a broker reply in flight could land in a destroyed executor).
  std::fflush(nullptr);
  std::_Exit(status);
}
