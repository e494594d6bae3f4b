#include "program_log.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orlenta::testing {

std::string ProgramLog::appended() const {
  std::ifstream file(PATH, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(start_));
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::size_t ProgramLog::count(std::string_view text) const {
  return count_of(appended(), text);
}

std::uintmax_t ProgramLog::size_now() {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(PATH, error);
  return error ? 0 : bytes;
}

std::size_t count_of(std::string_view lines, std::string_view text) {
  std::size_t n = 0;
  for (auto at = lines.find(text); at != std::string_view::npos;
       at = lines.find(text, at + text.size()))
    ++n;
  return n;
}

}  // namespace orlenta::testing
