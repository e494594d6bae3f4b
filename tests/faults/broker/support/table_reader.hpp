// Follows the alert table in the program's terminal output. Each drawn frame gives the row
// count of its footer and the symbol of its top row; the program redraws after every row it
// adds, so the frames name every row the table took, in the order it took them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlenta::testing {

class TableReader {
 public:
  // The runs' symbols are `prefix` followed by five digits, e.g. "F00042".
  explicit TableReader(char prefix) : prefix_(prefix) {}

  // The next part of the output, in order; any split is fine.
  void feed(std::string_view output);

  // The row count of the last complete frame.
  std::optional<std::uint64_t> last_count() const { return last_count_; }
  // Row n - 1 is the top row of the first frame whose footer counted n.
  const std::vector<std::string>& rows() const { return rows_; }
  // The last complete frame, up to its row count.
  const std::string& last_frame() const { return last_frame_; }
  // What did not fit that model: a count that skipped or went back, a redraw whose top row
  // changed without a new count, a frame without a symbol. Empty on a sound run.
  const std::vector<std::string>& anomalies() const { return anomalies_; }

 private:
  void take_frame(std::string_view frame, std::uint64_t count);

  char prefix_;
  std::string pending_;
  std::optional<std::uint64_t> last_count_;
  std::string last_frame_;
  std::vector<std::string> rows_;
  std::vector<std::string> anomalies_;
};

}  // namespace orlenta::testing
