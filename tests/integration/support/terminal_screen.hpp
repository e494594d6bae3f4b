// What a terminal shows after a stream of output: enough of a VT100 for the program's table
// and a shell's lines (text, CR, LF, cursor moves, erases; colours are dropped).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlenta::testing {

class TerminalScreen {
 public:
  TerminalScreen(std::size_t columns, std::size_t rows);

  // The next part of the output, in order; any split is fine.
  void feed(std::string_view bytes);
  // Every screen line, top to bottom, as UTF-8 without its trailing blanks.
  std::vector<std::string> lines() const;

 private:
  enum class State { Text, Escape, Csi, Osc };

  void put(char32_t cell);
  void line_feed();
  void control_sequence(char final_byte);
  std::size_t parameter(std::size_t index, std::size_t fallback) const;
  void erase(std::size_t row, std::size_t from, std::size_t to);

  std::size_t columns_;
  std::size_t rows_;
  std::vector<std::vector<char32_t>> cells_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;  // columns_ when the next character wraps
  State state_ = State::Text;
  std::string parameters_;
  std::string pending_;  // the start of a UTF-8 character
  std::size_t pending_length_ = 0;
};

}  // namespace orlenta::testing
