#include "terminal_screen.hpp"

#include <algorithm>
#include <charconv>

#include "platform_text/utf8.hpp"

namespace orlenta::testing {
namespace {

constexpr char ESC = '\x1b';

// The bytes a character takes, by its lead byte, so that one split across reads waits for
// the rest; a stray byte takes a cell of its own.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

TerminalScreen::TerminalScreen(std::size_t columns, std::size_t rows)
    : columns_(std::max<std::size_t>(columns, 1)),
      rows_(std::max<std::size_t>(rows, 1)),
      cells_(rows_, std::vector<char32_t>(columns_, U' ')) {}

void TerminalScreen::feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
          parameters_.clear();
        } else {
          state_ = c == ']' ? State::Osc : State::Text;
        }
        continue;
      case State::Csi:
        if (byte >= 0x40 && byte <= 0x7E) {
          state_ = State::Text;
          control_sequence(c);
        } else {
          parameters_ += c;
        }
        continue;
      case State::Osc:
        if (c == '\a' || c == '\\') state_ = State::Text;
        continue;
      case State::Text:
        break;
    }
    if (!pending_.empty()) {
      pending_ += c;
      if (pending_.size() == pending_length_) {
        put(platform::text::decode(pending_).code);
        pending_.clear();
      }
      continue;
    }
    if (c == ESC) {
      state_ = State::Escape;
    } else if (c == '\r') {
      column_ = 0;
    } else if (c == '\n') {
      line_feed();
    } else if (c == '\b') {
      if (column_ > 0) column_ = std::min(column_, columns_) - 1;
    } else if (c == '\t') {
      column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
    } else if (byte < 0x20 || byte == 0x7F) {
      // the bell and other controls show nothing
    } else if (const std::size_t length = utf8_length(byte); length > 1) {
      pending_ = std::string(1, c);
      pending_length_ = length;
    } else {
      put(byte);
    }
  }
}

void TerminalScreen::put(char32_t cell) {
  if (column_ >= columns_) {
    column_ = 0;
    line_feed();
  }
  cells_[row_][column_++] = cell;
}

void TerminalScreen::line_feed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  cells_.erase(cells_.begin());
  cells_.emplace_back(columns_, U' ');
}

std::size_t TerminalScreen::parameter(std::size_t index, std::size_t fallback) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = parameters_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  std::size_t value = 0;
  const char* end = parameters_.data() + parameters_.size();
  const auto [stop, error] = std::from_chars(parameters_.data() + start, end, value);
  (void)stop;
  return error == std::errc() && value > 0 ? value : fallback;
}

void TerminalScreen::erase(std::size_t row, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < columns_; ++i)
    cells_[row][i] = U' ';
}

void TerminalScreen::control_sequence(char final_byte) {
  const std::size_t n = parameter(0, 1);
  const std::size_t column = std::min(column_, columns_ - 1);
  switch (final_byte) {
    case 'A':
      row_ -= std::min(n, row_);
      column_ = column;
      break;
    case 'B':
      row_ = std::min(rows_ - 1, row_ + n);
      column_ = column;
      break;
    case 'C':
      column_ = std::min(columns_ - 1, column + n);
      break;
    case 'D':
      column_ = column - std::min(n, column);
      break;
    case 'G':
      column_ = std::min(columns_, n) - 1;
      break;
    case 'H':
    case 'f':
      row_ = std::min(rows_, n) - 1;
      column_ = std::min(columns_, parameter(1, 1)) - 1;
      break;
    case 'K': {
      const std::size_t mode = parameter(0, 0);
      if (mode == 0) erase(row_, column, columns_);
      if (mode == 1) erase(row_, 0, column + 1);
      if (mode == 2) erase(row_, 0, columns_);
      break;
    }
    case 'J': {
      const std::size_t mode = parameter(0, 0);
      if (mode == 0) {
        erase(row_, column, columns_);
        for (std::size_t r = row_ + 1; r < rows_; ++r)
          erase(r, 0, columns_);
      } else if (mode == 1) {
        for (std::size_t r = 0; r < row_; ++r)
          erase(r, 0, columns_);
        erase(row_, 0, column + 1);
      } else if (mode == 2) {
        for (std::size_t r = 0; r < rows_; ++r)
          erase(r, 0, columns_);
      }
      break;
    }
    default:
      break;  // colours and the rest change no cell
  }
}

std::vector<std::string> TerminalScreen::lines() const {
  std::vector<std::string> out;
  out.reserve(rows_);
  for (const auto& row : cells_) {
    std::string line;
    for (const char32_t cell : row)
      line += platform::text::encode(cell).view();
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace orlenta::testing
