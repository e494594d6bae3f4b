// Feeds arbitrary bytes to the configuration loader through an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orlenta_core/config.hpp"

namespace {

// One anonymous file for the whole run, rewritten for each input.
int memory_file() {
  static const int fd = [] {
    const int created = memfd_create("orlenta-fuzz-config", 0);
    if (created < 0) std::abort();
    return created;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (ftruncate(fd, 0) != 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    const auto n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto config = orlenta::core::Config::from_file(path);
  if (config) {
    [[maybe_unused]] const auto tier = config->min_quality_tier();
  } else {
    [[maybe_unused]] const auto text = config.error().report();
  }
  return 0;
}
