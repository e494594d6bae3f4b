// Key events as the terminal reports them: a key code, the modifiers held and the kind.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace platform::terminal {

enum class Key : std::uint8_t {
  Char,      // a character, see KeyCode::ch
  Function,  // F1, F2, ..., see KeyCode::number
  Esc,
  Enter,
  Tab,
  BackTab,
  Backspace,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  KeypadBegin,
};

struct KeyCode {
  Key key = Key::Char;
  char32_t ch = 0;          // the character when key is Key::Char
  std::uint8_t number = 0;  // the function key number when key is Key::Function

  static constexpr KeyCode character(char32_t c) { return {Key::Char, c, 0}; }
  static constexpr KeyCode function(std::uint8_t n) { return {Key::Function, 0, n}; }
  static constexpr KeyCode named(Key k) { return {k, 0, 0}; }

  constexpr bool operator==(const KeyCode&) const = default;
};

enum class Modifier : std::uint8_t {
  Shift = 1,
  Alt = 2,
  Control = 4,
  Super = 8,
  Hyper = 16,
  Meta = 32,
};

// A set of modifiers; the bits follow the xterm and kitty encoding (parameter value minus one).
class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr Modifiers(Modifier m) : bits_(static_cast<std::uint8_t>(m)) {}
  static constexpr Modifiers from_bits(std::uint8_t bits) {
    Modifiers m;
    m.bits_ = bits & ALL_BITS;
    return m;
  }

  constexpr bool contains(Modifier m) const { return (bits_ & static_cast<std::uint8_t>(m)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint8_t bits() const { return bits_; }

  constexpr Modifiers& operator|=(Modifiers other) {
    bits_ |= other.bits_;
    return *this;
  }
  friend constexpr Modifiers operator|(Modifiers a, Modifiers b) { return a |= b; }
  constexpr bool operator==(const Modifiers&) const = default;

 private:
  static constexpr std::uint8_t ALL_BITS = 63;
  std::uint8_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) {
  return Modifiers(a) | Modifiers(b);
}

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code;
  Modifiers mods;
  KeyKind kind = KeyKind::Press;

  constexpr bool operator==(const KeyEvent&) const = default;
};

// A readable form such as "Ctrl+Alt+'c' press" or "F5 release", for logs and test output.
std::string describe(const KeyEvent& event);
std::ostream& operator<<(std::ostream& os, const KeyEvent& event);

}  // namespace platform::terminal
