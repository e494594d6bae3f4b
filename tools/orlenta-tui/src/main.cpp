#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "orlenta_tui/app.hpp"

namespace {

// A standard descriptor closed at start would be taken by the next file opened (the log), and
// the table or the banner would be written into that file.
void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // The lower ones are open, so /dev/null lands on this one.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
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
