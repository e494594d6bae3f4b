// The terminal control sequences the program writes (ECMA-48 / xterm), each spelled here once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace platform::ansi {

// Control sequence introducer.
inline constexpr std::string_view CSI = "\x1b[";

// Select graphic rendition: attributes, then foreground colours.
inline constexpr std::string_view RESET = "\x1b[0m";
inline constexpr std::string_view BOLD = "\x1b[1m";
inline constexpr std::string_view DIM = "\x1b[2m";

inline constexpr std::string_view RED = "\x1b[31m";
inline constexpr std::string_view GREEN = "\x1b[32m";
inline constexpr std::string_view YELLOW = "\x1b[33m";
inline constexpr std::string_view BLUE = "\x1b[34m";
inline constexpr std::string_view MAGENTA = "\x1b[35m";
inline constexpr std::string_view CYAN = "\x1b[36m";

inline constexpr std::string_view BRIGHT_RED = "\x1b[91m";
inline constexpr std::string_view BRIGHT_GREEN = "\x1b[92m";
inline constexpr std::string_view BRIGHT_YELLOW = "\x1b[93m";
inline constexpr std::string_view BRIGHT_BLUE = "\x1b[94m";
inline constexpr std::string_view BRIGHT_MAGENTA = "\x1b[95m";

// Erases from the cursor to the end of its line.
inline constexpr std::string_view ERASE_LINE = "\x1b[K";

inline constexpr std::string_view BELL = "\x07";

// A short sequence built in place, which a frame appends in one go, without an allocation or a
// format call: one with a number in it, or parts joined at compile time (where a join too long
// for the room fails the build).
class Sequence {
 public:
  consteval Sequence(std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts)
      for (const char c : part)
        append(c);
  }

  constexpr std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  friend constexpr Sequence cursor_up(std::uint64_t lines);

  constexpr void append(char c) { bytes_[size_++] = c; }

  std::array<char, CSI.size() + 20 + 1> bytes_{};  // 20 digits hold any 64-bit count
  std::size_t size_ = 0;
};

// Moves the cursor `lines` lines up, in its column: CSI n A (the count written as it is).
constexpr Sequence cursor_up(std::uint64_t lines) {
  Sequence out{CSI};
  char digits[20]{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + lines % 10);
    lines /= 10;
  } while (lines != 0);
  while (count > 0)
    out.append(digits[--count]);
  out.append('A');
  return out;
}

}  // namespace platform::ansi
