#include "table_reader.hpp"

#include <cctype>

namespace orlenta::testing {
namespace {

constexpr std::string_view TOP = "┌─ ALERTS ";
constexpr std::string_view COUNT_END = " alerts (";
constexpr std::size_t DIGITS = 5;

bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The first "<prefix><five digits>" that stands alone: no digit or capital right before it
// (a colour sequence ending in "m" may be), no digit right after it.
std::optional<std::string> first_symbol(std::string_view frame, char prefix) {
  for (std::size_t at = frame.find(prefix); at != std::string_view::npos;
       at = frame.find(prefix, at + 1)) {
    if (at > 0 &&
        (is_digit(frame[at - 1]) || std::isupper(static_cast<unsigned char>(frame[at - 1])) != 0)) {
      continue;
    }
    if (at + 1 + DIGITS > frame.size()) break;
    bool digits = true;
    for (std::size_t i = 1; i <= DIGITS; ++i)
      digits = digits && is_digit(frame[at + i]);
    if (!digits) continue;
    if (at + 1 + DIGITS < frame.size() && is_digit(frame[at + 1 + DIGITS])) continue;
    return std::string(frame.substr(at, 1 + DIGITS));
  }
  return std::nullopt;
}

}  // namespace

void TableReader::feed(std::string_view output) {
  pending_.append(output);
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t top = pending_.find(TOP, consumed);
    if (top == std::string::npos) {
      // Keep a tail that may hold the start of a split marker.
      const std::size_t keep = std::min(pending_.size() - consumed, TOP.size());
      consumed = pending_.size() - keep;
      break;
    }
    const std::size_t count_end = pending_.find(COUNT_END, top);
    if (count_end == std::string::npos) {
      consumed = top;
      break;
    }
    std::size_t count_start = count_end;
    while (count_start > top && is_digit(pending_[count_start - 1]))
      --count_start;
    // A frame's only line that holds " alerts (" is its footer; the count is right before it.
    if (count_start == count_end) {
      anomalies_.push_back("a footer without a count");
    } else {
      const std::uint64_t count =
          std::stoull(pending_.substr(count_start, count_end - count_start));
      take_frame(std::string_view(pending_).substr(top, count_start - top), count);
    }
    consumed = count_end + COUNT_END.size();
  }
  pending_.erase(0, consumed);
}

void TableReader::take_frame(std::string_view frame, std::uint64_t count) {
  last_count_ = count;
  last_frame_.assign(frame);
  if (count == 0) return;
  const std::optional<std::string> symbol = first_symbol(frame, prefix_);
  if (!symbol) {
    anomalies_.push_back("a frame counting " + std::to_string(count) + " rows shows no symbol");
    return;
  }
  if (count == rows_.size()) {
    if (*symbol != rows_.back()) {
      anomalies_.push_back("the top row changed to " + *symbol + " at the same count " +
                           std::to_string(count));
    }
    return;
  }
  if (count != rows_.size() + 1) {
    anomalies_.push_back("the count went from " + std::to_string(rows_.size()) + " to " +
                         std::to_string(count));
    if (count < rows_.size()) return;
    rows_.resize(count - 1);  // rows that no frame showed stay empty
  }
  rows_.push_back(*symbol);
}

}  // namespace orlenta::testing
