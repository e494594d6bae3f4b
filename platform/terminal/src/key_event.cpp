/*
 * Turns a KeyEvent into readable text such as "Ctrl+Alt+F5 release" for logs and streams. describe
 * joins modifier prefixes, the key and the kind, and operator<< only writes that string.
 */
#include "platform_terminal/key_event.hpp"

#include <fmt/format.h>

#include <ostream>

namespace platform::terminal {
namespace {

// Every enumerator returns from the switch. A value outside them, such as one made by a cast,
// falls through to "?".
const char* key_name(Key key) {
  switch (key) {
    case Key::Char:
      return "Char";
    case Key::Function:
      return "F";
    case Key::Esc:
      return "Esc";
    case Key::Enter:
      return "Enter";
    case Key::Tab:
      return "Tab";
    case Key::BackTab:
      return "BackTab";
    case Key::Backspace:
      return "Backspace";
    case Key::Left:
      return "Left";
    case Key::Right:
      return "Right";
    case Key::Up:
      return "Up";
    case Key::Down:
      return "Down";
    case Key::Home:
      return "Home";
    case Key::End:
      return "End";
    case Key::PageUp:
      return "PageUp";
    case Key::PageDown:
      return "PageDown";
    case Key::Insert:
      return "Insert";
    case Key::Delete:
      return "Delete";
    case Key::KeypadBegin:
      return "KeypadBegin";
  }
  return "?";
}

const char* kind_name(KeyKind kind) {
  switch (kind) {
    case KeyKind::Press:
      return "press";
    case KeyKind::Repeat:
      return "repeat";
    case KeyKind::Release:
      return "release";
  }
  return "?";
}

}  // namespace

std::string describe(const KeyEvent& event) {
  std::string text;
  // The fixed order makes prefixes always come out as Ctrl, Alt, Shift, Super, Hyper, Meta,
  // whatever order the bits are in. Each held modifier adds its prefix once.
  static constexpr std::pair<Modifier, const char*> NAMES[] = {
      {Modifier::Control, "Ctrl+"}, {Modifier::Alt, "Alt+"},     {Modifier::Shift, "Shift+"},
      {Modifier::Super, "Super+"},  {Modifier::Hyper, "Hyper+"}, {Modifier::Meta, "Meta+"}};
  for (const auto& [modifier, name] : NAMES) {
    if (event.mods.contains(modifier)) text += name;
  }
  const KeyCode& code = event.code;
  if (code.key == Key::Char) {
    // Printable ASCII as itself, anything else as its code point.
    if (code.ch >= 0x20 && code.ch < 0x7f) {
      text += fmt::format("'{}'", static_cast<char>(code.ch));
    } else {
      // Gives at least four hex digits, more above U+FFFF; for example 0x1b prints as U+001B and é
      // as U+00E9.
      text += fmt::format("U+{:04X}", static_cast<std::uint32_t>(code.ch));
    }
  } else if (code.key == Key::Function) {
    text += fmt::format("F{}", code.number);
  } else {
    text += key_name(code.key);
  }
  // A single space separates the key from its kind, as in "Alt+'x' repeat".
  text += ' ';
  text += kind_name(event.kind);
  return text;
}

std::ostream& operator<<(std::ostream& os, const KeyEvent& event) {
  return os << describe(event);
}

}  // namespace platform::terminal
