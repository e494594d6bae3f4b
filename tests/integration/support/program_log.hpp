// The program's log file as a test sees it: what was appended since the test started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orlenta::testing {

class ProgramLog {
 public:
  ProgramLog() : start_(size_now()) {}

  // Everything written to the file since this object was made, by whichever program.
  std::string appended() const;
  // How often `text` stands in what was appended.
  std::size_t count(std::string_view text) const;

  static std::uintmax_t size_now();
  static constexpr const char* PATH = "/tmp/orlenta.log";

 private:
  std::uintmax_t start_;
};

// How often `text` stands in `lines`.
std::size_t count_of(std::string_view lines, std::string_view text);

}  // namespace orlenta::testing
