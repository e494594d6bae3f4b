#include "orlenta_tui/screen_writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace orlenta::tui {

void FdWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

FdWriter& standard_output() {
  static FdWriter writer(STDOUT_FILENO);
  return writer;
}

FdWriter& standard_error() {
  static FdWriter writer(STDERR_FILENO);
  return writer;
}

}  // namespace orlenta::tui
