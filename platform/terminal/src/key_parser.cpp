#include "platform_terminal/key_parser.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::terminal {
namespace {

constexpr char ESC = '\x1b';
// No key is longer; anything longer is dropped through its final byte.
constexpr std::size_t MAX_SEQUENCE = 64;
constexpr std::string_view PASTE_END = "\x1b[201~";

constexpr KeyEvent press(KeyCode code, Modifiers mods = {}) {
  return {code, mods, KeyKind::Press};
}
constexpr KeyEvent named(Key key, Modifiers mods = {}) {
  return press(KeyCode::named(key), mods);
}

// The outcome of parsing one item at the front of the buffer.
struct Step {
  enum class Kind {
    NeedMore,      // the bytes may be the start of something longer
    Done,          // `consumed` bytes are used up, yielding `event` if any
    StartPaste,    // `consumed` bytes opened a bracketed paste
    SkipSequence,  // `consumed` bytes began an overlong sequence
  };
  Kind kind = Kind::Done;
  std::size_t consumed = 0;
  std::optional<KeyEvent> event;
};

constexpr Step need_more() {
  return {Step::Kind::NeedMore, 0, std::nullopt};
}
constexpr Step drop(std::size_t n) {
  return {Step::Kind::Done, n, std::nullopt};
}
constexpr Step key(std::size_t n, KeyEvent e) {
  return {Step::Kind::Done, n, e};
}

constexpr std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

constexpr bool is_parameter(std::uint8_t b) {
  return b >= 0x30 && b <= 0x3f;
}
constexpr bool is_intermediate(std::uint8_t b) {
  return b >= 0x20 && b <= 0x2f;
}
constexpr bool is_final(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7e;
}

KeyEvent character(char32_t c, Modifiers mods = {}) {
  if (c >= U'A' && c <= U'Z') mods |= Modifier::Shift;
  return press(KeyCode::character(c), mods);
}

// One byte below 0x80 that is not ESC.
KeyEvent ascii_key(std::uint8_t b) {
  switch (b) {
    case 0x09:
      return named(Key::Tab);
    case 0x0d:
      return named(Key::Enter);
    case 0x7f:
      return named(Key::Backspace);
    case 0x00:
      return press(KeyCode::character(U' '), Modifier::Control);
    default:
      break;
  }
  if (b >= 0x01 && b <= 0x1a)
    return press(KeyCode::character(U'a' + (b - 0x01)), Modifier::Control);
  if (b >= 0x1c && b <= 0x1f)
    return press(KeyCode::character(U'4' + (b - 0x1c)), Modifier::Control);
  return character(b);
}

// A key typed as plain bytes: a control byte, an ASCII character or a UTF-8 character.
Step parse_plain(std::string_view s, bool final) {
  const std::uint8_t lead = byte_at(s, 0);
  if (lead < 0x80) return key(1, ascii_key(lead));

  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
  } else {
    return drop(1);
  }

  char32_t c = lead & (0xff >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (i == s.size()) return final ? drop(i) : need_more();
    const std::uint8_t b = byte_at(s, i);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xbf;
    if (b < lo || b > hi) return drop(i);  // the offending byte starts the next item
    c = (c << 6) | (b & 0x3f);
  }
  return key(length, character(c));
}

// Numeric parameters of a control sequence: up to four groups split by ';', each of up to
// three values split by ':'. An absent value reads as 0.
struct Params {
  static constexpr std::size_t GROUPS = 4;
  static constexpr std::size_t VALUES = 3;
  static constexpr std::uint32_t MAX_VALUE = 0x10ffff + 1;

  char marker = 0;  // '<', '=', '>' or '?' for a private sequence
  std::size_t count = 0;
  std::array<std::array<std::uint32_t, VALUES>, GROUPS> values{};

  std::uint32_t get(std::size_t group, std::size_t value = 0) const {
    // Groups past the kept ones read as absent too.
    return group < count && group < GROUPS ? values[group][value] : 0;
  }
};

std::optional<Params> read_params(std::string_view text) {
  Params p;
  if (!text.empty() && (text[0] == '<' || text[0] == '=' || text[0] == '>' || text[0] == '?')) {
    p.marker = text[0];
    text.remove_prefix(1);
  }
  if (text.empty()) return p;
  std::size_t group = 0;
  std::size_t value = 0;
  for (const char ch : text) {
    if (ch == ';') {
      ++group;
      value = 0;
    } else if (ch == ':') {
      ++value;
    } else if (ch >= '0' && ch <= '9') {
      if (group < Params::GROUPS && value < Params::VALUES) {
        auto& v = p.values[group][value];
        v = v * 10 + static_cast<std::uint32_t>(ch - '0');
        if (v > Params::MAX_VALUE) v = Params::MAX_VALUE;
      }
    } else {
      return std::nullopt;
    }
  }
  p.count = group + 1;
  return p;
}

// The modifiers and kind carried as "<1 + modifier bits>[:<event>]" in the given group.
Modifiers modifiers_of(const Params& p, std::size_t group) {
  const std::uint32_t m = p.get(group);
  return m > 1 ? Modifiers::from_bits(static_cast<std::uint8_t>((m - 1) & 0xff)) : Modifiers{};
}

KeyKind kind_of(const Params& p, std::size_t group) {
  switch (p.get(group, 1)) {
    case 2:
      return KeyKind::Repeat;
    case 3:
      return KeyKind::Release;
    default:
      return KeyKind::Press;
  }
}

std::optional<KeyEvent> with(std::optional<KeyCode> code, const Params& p, std::size_t group) {
  if (!code) return std::nullopt;
  return KeyEvent{*code, modifiers_of(p, group), kind_of(p, group)};
}

// Final letters shared by CSI and SS3 sequences.
std::optional<KeyCode> letter_key(char final) {
  switch (final) {
    case 'A':
      return KeyCode::named(Key::Up);
    case 'B':
      return KeyCode::named(Key::Down);
    case 'C':
      return KeyCode::named(Key::Right);
    case 'D':
      return KeyCode::named(Key::Left);
    case 'H':
      return KeyCode::named(Key::Home);
    case 'F':
      return KeyCode::named(Key::End);
    case 'E':
      return KeyCode::named(Key::KeypadBegin);
    case 'P':
      return KeyCode::function(1);
    case 'Q':
      return KeyCode::function(2);
    case 'R':
      return KeyCode::function(3);
    case 'S':
      return KeyCode::function(4);
    default:
      return std::nullopt;
  }
}

// "CSI <n> ~" keys.
std::optional<KeyCode> tilde_key(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return KeyCode::named(Key::Home);
    case 2:
      return KeyCode::named(Key::Insert);
    case 3:
      return KeyCode::named(Key::Delete);
    case 4:
    case 8:
      return KeyCode::named(Key::End);
    case 5:
      return KeyCode::named(Key::PageUp);
    case 6:
      return KeyCode::named(Key::PageDown);
    default:
      break;
  }
  // F1-F20 with the gaps of the VT220 numbering.
  static constexpr std::array<std::uint8_t, 35> FUNCTION = {
      0, 0, 0, 0,  0, 0,  0,  0,  0,  0, 0,  1,  2, 3,  4,  5,  0, 6,
      7, 8, 9, 10, 0, 11, 12, 13, 14, 0, 15, 16, 0, 17, 18, 19, 20};
  if (n < FUNCTION.size() && FUNCTION[n] != 0) return KeyCode::function(FUNCTION[n]);
  return std::nullopt;
}

// A key given by its Unicode code point (kitty "CSI u", xterm "CSI 27;m;c ~"), with the
// shifted form of the key when the terminal reports it.
std::optional<KeyEvent> code_point_key(std::uint32_t cp, std::uint32_t shifted, const Params& p,
                                       std::size_t group) {
  Modifiers mods = modifiers_of(p, group);
  const KeyKind kind = kind_of(p, group);
  auto make = [&](KeyCode code) { return KeyEvent{code, mods, kind}; };

  switch (cp) {
    case 9:
      return make(KeyCode::named(mods.contains(Modifier::Shift) ? Key::BackTab : Key::Tab));
    case 13:
      return make(KeyCode::named(Key::Enter));
    case 27:
      return make(KeyCode::named(Key::Esc));
    case 8:
    case 127:
      return make(KeyCode::named(Key::Backspace));
    default:
      break;
  }
  // kitty's functional keys in the private use area: F13-F35 and the keypad.
  if (cp >= 57376 && cp <= 57398)
    return make(KeyCode::function(static_cast<std::uint8_t>(cp - 57363)));
  if (cp >= 57399 && cp <= 57408) return make(KeyCode::character(U'0' + (cp - 57399)));
  static constexpr std::array<char32_t, 8> KEYPAD_SIGNS = {U'.', U'/', U'*', U'-',
                                                           U'+', 0,    U'=', U','};
  if (cp >= 57409 && cp <= 57416) {
    if (cp == 57414) return make(KeyCode::named(Key::Enter));
    return make(KeyCode::character(KEYPAD_SIGNS[cp - 57409]));
  }
  static constexpr std::array<Key, 11> KEYPAD_KEYS = {
      Key::Left, Key::Right, Key::Up,     Key::Down,   Key::PageUp,     Key::PageDown,
      Key::Home, Key::End,   Key::Insert, Key::Delete, Key::KeypadBegin};
  if (cp >= 57417 && cp <= 57427) return make(KeyCode::named(KEYPAD_KEYS[cp - 57417]));

  const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
  const bool private_use = cp >= 0xe000 && cp <= 0xf8ff;
  const bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
  if (control || private_use || surrogate || cp > 0x10ffff) return std::nullopt;

  char32_t c = cp;
  if (mods.contains(Modifier::Shift)) {
    if (shifted != 0 && shifted <= 0x10ffff && !(shifted >= 0xd800 && shifted <= 0xdfff)) {
      c = shifted;
    } else if (c >= U'a' && c <= U'z') {
      c = c - U'a' + U'A';
    }
  }
  return make(KeyCode::character(c));
}

// What a complete "ESC [ <params> <intermediates> <final>" means; nullopt drops it.
std::optional<KeyEvent> csi_key(std::string_view params_text, std::string_view intermediates,
                                char final) {
  if (!intermediates.empty()) return std::nullopt;
  const auto params = read_params(params_text);
  if (!params || params->marker != 0) return std::nullopt;  // mouse, replies, private modes
  const Params& p = *params;

  if (final == 'Z') {
    auto event = with(KeyCode::named(Key::BackTab), p, 1);
    event->mods |= Modifier::Shift;
    return event;
  }
  if (auto code = letter_key(final)) {
    // Keys send no first parameter or 1; others are reports such as a cursor position.
    if (p.get(0) > 1) return std::nullopt;
    return with(code, p, 1);
  }
  if (final == '~') {
    if (p.get(0) == 27 && p.count >= 3) return code_point_key(p.get(2), 0, p, 1);
    return with(tilde_key(p.get(0)), p, 1);
  }
  if (final == 'u') return code_point_key(p.get(0), p.get(0, 1), p, 1);
  return std::nullopt;
}

// SS3 keys: "ESC O <final>", some terminals with a modifier parameter before the final.
std::optional<KeyEvent> ss3_key(std::string_view params_text, char final) {
  const auto params = read_params(params_text);
  if (!params || params->marker != 0) return std::nullopt;
  Params p = *params;
  // Whatever parameters there are, the last group carries the modifiers.
  const std::size_t group = p.count == 0 ? 0 : p.count - 1;
  if (auto code = letter_key(final)) return with(code, p, group);
  if (final == 'M') return with(KeyCode::named(Key::Enter), p, group);
  // The application keypad: "ESC O j" is '*' up to "ESC O y" for '9'.
  static constexpr std::u32string_view KEYPAD = U"*+,-./0123456789";
  if (final >= 'j' && final <= 'y') return with(KeyCode::character(KEYPAD[final - 'j']), p, group);
  if (final == 'X') return with(KeyCode::character(U'='), p, group);
  return std::nullopt;
}

// A control sequence from `start` (just past its introducer) through its final byte.
Step parse_sequence(std::string_view s, std::size_t start, bool final, bool csi) {
  std::size_t i = start;
  while (i < s.size() && is_parameter(byte_at(s, i)))
    ++i;
  const std::size_t params_end = i;
  if (csi) {
    while (i < s.size() && is_intermediate(byte_at(s, i)))
      ++i;
  }
  if (i == s.size()) {
    if (final) return drop(i);
    if (i >= MAX_SEQUENCE) return {Step::Kind::SkipSequence, i, std::nullopt};
    return need_more();
  }
  const std::uint8_t last = byte_at(s, i);
  if (!is_final(last)) return drop(i);  // malformed: the stray byte starts the next item

  const std::string_view params = s.substr(start, params_end - start);
  const char final_char = static_cast<char>(last);
  if (csi) {
    if (final_char == '~' && params == "200") return {Step::Kind::StartPaste, i + 1, std::nullopt};
    return {Step::Kind::Done, i + 1,
            csi_key(params, s.substr(params_end, i - params_end), final_char)};
  }
  return {Step::Kind::Done, i + 1, ss3_key(params, final_char)};
}

Step with_alt(Step step) {
  ++step.consumed;
  if (step.event) step.event->mods |= Modifier::Alt;
  return step;
}

// The item starting with ESC: Esc itself, an escape sequence, or a key with Alt.
Step parse_escape(std::string_view s, bool final) {
  if (s.size() == 1) return final ? key(1, named(Key::Esc)) : need_more();
  const char second = s[1];
  if (second == '[') {
    if (s.size() == 2) return final ? key(2, character(U'[', Modifier::Alt)) : need_more();
    // X10 mouse report: three raw bytes follow "ESC [ M".
    if (s[2] == 'M') return s.size() >= 6 ? drop(6) : (final ? drop(s.size()) : need_more());
    return parse_sequence(s, 2, final, true);
  }
  if (second == 'O') {
    if (s.size() == 2) return final ? key(2, character(U'O', Modifier::Alt)) : need_more();
    return parse_sequence(s, 2, final, false);
  }
  if (second == ESC) {
    // "ESC ESC" is Alt+Esc, unless an escape sequence follows the first ESC (Alt+Up).
    if (s.size() == 2) return final ? key(2, named(Key::Esc, Modifier::Alt)) : need_more();
    if (s[2] == '[' || s[2] == 'O') {
      Step inner = parse_escape(s.substr(1), final);
      return inner.kind == Step::Kind::NeedMore ? inner : with_alt(inner);
    }
    return key(2, named(Key::Esc, Modifier::Alt));
  }
  Step inner = parse_plain(s.substr(1), final);
  return inner.kind == Step::Kind::NeedMore ? inner : with_alt(inner);
}

Step parse_item(std::string_view s, bool final) {
  return s[0] == ESC ? parse_escape(s, final) : parse_plain(s, final);
}

}  // namespace

std::vector<KeyEvent> KeyParser::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<KeyEvent> out;
  parse(false, out);
  return out;
}

std::vector<KeyEvent> KeyParser::flush() {
  std::vector<KeyEvent> out;
  parse(true, out);
  // A paste or an overlong sequence cut off by silence ends here, so that a stray opener can
  // never swallow the keys typed afterwards.
  state_ = State::Normal;
  buffer_.clear();
  return out;
}

void KeyParser::parse(bool final, std::vector<KeyEvent>& out) {
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    const std::string_view rest = std::string_view(buffer_).substr(pos);
    if (state_ == State::Paste) {
      const std::size_t end = rest.find(PASTE_END);
      if (end == std::string_view::npos) {
        // Keep what may be the start of a terminator split across reads.
        const std::size_t keep = std::min(rest.size(), PASTE_END.size() - 1);
        pos += rest.size() - keep;
        break;
      }
      pos += end + PASTE_END.size();
      state_ = State::Normal;
      continue;
    }
    if (state_ == State::SkipSequence) {
      const std::uint8_t b = byte_at(rest, 0);
      if (is_parameter(b) || is_intermediate(b)) {
        ++pos;
        continue;
      }
      if (is_final(b)) ++pos;
      state_ = State::Normal;
      continue;
    }

    const Step step = parse_item(rest, final);
    if (step.kind == Step::Kind::NeedMore) break;
    pos += step.consumed;
    if (step.kind == Step::Kind::StartPaste) state_ = State::Paste;
    if (step.kind == Step::Kind::SkipSequence) state_ = State::SkipSequence;
    if (step.event) out.push_back(*step.event);
  }
  buffer_.erase(0, pos);
}

}  // namespace platform::terminal
