/*
 * Tests for KeyParser. A table of byte strings with their expected key events is run twice: once
 * as a single read followed by silence, and once fed byte by byte. Both runs must give the same
 * keys. Further tests check what the parser holds between reads, what flush() does with unfinished
 * input, and the text that describe() produces. flush() stands for the reader thread's timeout, so
 * every test that ends input calls it.
 */
#include "platform_terminal/key_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::terminal {

// Declared in the same namespace as KeyEvent so that gtest finds it by argument-dependent lookup
// and prints a failed comparison through describe() rather than as raw bytes.
void PrintTo(const KeyEvent& event, std::ostream* os) {
  *os << describe(event);
}

namespace {

using Events = std::vector<KeyEvent>;

// Builds an expected event: a press with no modifiers unless the caller gives other values.
constexpr KeyEvent ch(char32_t c, Modifiers mods = {}, KeyKind kind = KeyKind::Press) {
  return {KeyCode::character(c), mods, kind};
}
constexpr KeyEvent key(Key k, Modifiers mods = {}, KeyKind kind = KeyKind::Press) {
  return {KeyCode::named(k), mods, kind};
}
constexpr KeyEvent fn(std::uint8_t n, Modifiers mods = {}, KeyKind kind = KeyKind::Press) {
  return {KeyCode::function(n), mods, kind};
}

// A Modifiers set made from one Modifier each; sets combine with |, as in CTRL | ALT.
constexpr Modifiers SHIFT = Modifier::Shift;
constexpr Modifiers CTRL = Modifier::Control;
constexpr Modifiers ALT = Modifier::Alt;

// One read followed by silence: what the reader thread does on its timeout.
Events read_then_silence(KeyParser& parser, std::string_view bytes) {
  // feed() returns only the keys already complete; flush() then settles whatever is still held,
  // turning a lone Esc into the Esc key and dropping an unfinished sequence.
  Events events = parser.feed(bytes);
  for (const KeyEvent& e : parser.flush())
    events.push_back(e);
  return events;
}

// `name` also becomes the gtest instance name through the lambda at instantiation, so it may hold
// only letters, digits and underscores.
struct Case {
  const char* name;
  std::string bytes;
  Events expected;
};

// Prints only the name, so a failing case is reported by that name and not by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Bytes as measured in a terminal, and the sequences terminals send besides.
const Case CASES[] = {
    {"q", "q", {ch(U'q')}},
    {"shift_q", "Q", {ch(U'Q', SHIFT)}},
    {"esc_alone", "\x1b", {key(Key::Esc)}},
    {"alt_q", "\x1bq", {ch(U'q', ALT)}},
    {"ctrl_c", "\x03", {ch(U'c', CTRL)}},
    {"ctrl_alt_c", "\x1b\x03", {ch(U'c', CTRL | ALT)}},
    {"alt_esc", "\x1b\x1b", {key(Key::Esc, ALT)}},
    {"enter", "\r", {key(Key::Enter)}},
    {"backspace", "\x7f", {key(Key::Backspace)}},
    {"tab", "\t", {key(Key::Tab)}},
    {"shift_tab", "\x1b[Z", {key(Key::BackTab, SHIFT)}},
    {"ctrl_space", std::string(1, '\0'), {ch(U' ', CTRL)}},
    {"ctrl_backslash", "\x1c", {ch(U'4', CTRL)}},
    {"arrows",
     "\x1b[A\x1b[B\x1b[C\x1b[D",
     {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left)}},
    {"arrows_application_mode", "\x1bOA\x1bOD", {key(Key::Up), key(Key::Left)}},
    {"ss3_more_groups_than_kept", "\x1bO;;;;;;;;;3D\x1bOq", {key(Key::Left), ch(U'1')}},
    {"alt_up", "\x1b[1;3A", {key(Key::Up, ALT)}},
    {"ctrl_up", "\x1b[1;5A", {key(Key::Up, CTRL)}},
    {"ctrl_shift_end", "\x1b[1;6F", {key(Key::End, CTRL | SHIFT)}},
    {"alt_prefixed_up", "\x1b\x1b[A", {key(Key::Up, ALT)}},
    {"home_end_vt", "\x1b[1~\x1b[4~", {key(Key::Home), key(Key::End)}},
    {"home_end_xterm", "\x1b[H\x1b[F", {key(Key::Home), key(Key::End)}},
    {"insert_delete_pages",
     "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {key(Key::Insert), key(Key::Delete), key(Key::PageUp), key(Key::PageDown)}},
    {"f1_to_f4_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {fn(1), fn(2), fn(3), fn(4)}},
    {"f5_f12", "\x1b[15~\x1b[17~\x1b[21~\x1b[24~", {fn(5), fn(6), fn(10), fn(12)}},
    {"ctrl_f3", "\x1b[1;5R", {fn(3, CTRL)}},
    {"shift_f5", "\x1b[15;2~", {fn(5, SHIFT)}},
    {"keypad_in_application_mode", "\x1bOq\x1bOM", {ch(U'1'), key(Key::Enter)}},
    {"several_keys_in_one_read", "q\x1b[Aab", {ch(U'q'), key(Key::Up), ch(U'a'), ch(U'b')}},
    {"paste_with_cr", "ab\rc", {ch(U'a'), ch(U'b'), key(Key::Enter), ch(U'c')}},
    {"utf8",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     {ch(U'\u00e9'), ch(U'\u20ac'), ch(U'\U0001F600')}},
    {"alt_utf8", "\x1b\xc3\xa9", {ch(U'\u00e9', ALT)}},
    {"invalid_utf8_dropped", "\xff\xc3q\xed\xa0\x80\xc0\xafx", {ch(U'q'), ch(U'x')}},
    // Sequences that are not keys go whole: none of their bytes is a "q" or an Esc.
    {"unknown_csi", "\x1b[99q", {}},
    {"cursor_position_report", "\x1b[12;40R", {}},
    {"device_attributes", "\x1b[?1;2c", {}},
    {"sgr_mouse", "\x1b[<0;10;5M\x1b[<0;10;5m", {}},
    {"x10_mouse_with_q_bytes", "\x1b[Mqqq", {}},
    {"focus_in_out", "\x1b[I\x1b[O", {}},
    {"intermediate_byte", "\x1b[1 q", {}},
    {"unknown_ss3", "\x1bO~", {}},
    {"unknown_tilde", "\x1b[99~", {}},
    {"malformed_csi_then_key", "\x1b[1;\x03", {ch(U'c', CTRL)}},
    {"bracketed_paste", "a\x1b[200~q\x1b[A\x03\x1b[201~b", {ch(U'a'), ch(U'b')}},
    // Enhanced keyboard reports: kinds and modifiers as the terminal gives them.
    {"kitty_q", "\x1b[113u", {ch(U'q')}},
    {"kitty_ctrl_c", "\x1b[99;5u", {ch(U'c', CTRL)}},
    {"kitty_shift_q", "\x1b[113;2u", {ch(U'Q', SHIFT)}},
    {"kitty_shifted_alternate", "\x1b[49:33;2u", {ch(U'!', SHIFT)}},
    {"kitty_repeat_release",
     "\x1b[113;1:2u\x1b[113;1:3u",
     {ch(U'q', {}, KeyKind::Repeat), ch(U'q', {}, KeyKind::Release)}},
    {"kitty_esc", "\x1b[27u", {key(Key::Esc)}},
    {"kitty_arrow_release", "\x1b[1;5:3A", {key(Key::Up, CTRL, KeyKind::Release)}},
    {"kitty_f13", "\x1b[57376u", {fn(13)}},
    {"kitty_modifier_key_alone", "\x1b[57441;2u", {}},
    {"modify_other_keys", "\x1b[27;5;99~", {ch(U'c', CTRL)}},
};

class KeyParserCases : public ::testing::TestWithParam<Case> {};

// After the flush nothing may remain pending; a held Esc or a leftover paste would carry over into
// the next read.
TEST_P(KeyParserCases, OneRead) {
  KeyParser parser;
  EXPECT_EQ(read_then_silence(parser, GetParam().bytes), GetParam().expected);
  EXPECT_FALSE(parser.pending());
}

// The same bytes one by one, with no silence between them, give the same keys.
TEST_P(KeyParserCases, ByteByByte) {
  // Each byte is its own feed() with no flush between them. The parser must therefore hold partial
  // input across calls without settling it early: "\x1b[A" must still give Up, not Esc, '[' and
  // Shift+'A'.
  KeyParser parser;
  Events events;
  for (const char b : GetParam().bytes) {
    for (const KeyEvent& e : parser.feed(std::string_view(&b, 1)))
      events.push_back(e);
  }
  for (const KeyEvent& e : parser.flush())
    events.push_back(e);
  EXPECT_EQ(events, GetParam().expected);
}

// The lambda names each instance after its Case, so a test reads as, for example,
// Bytes/KeyParserCases.OneRead/alt_up.
INSTANTIATE_TEST_SUITE_P(Bytes, KeyParserCases, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The Esc at the end of a read might start a sequence, so feed() holds it and only the silence
// decides that it is the key.
TEST(KeyParser, LoneEscWaitsForSilence) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("q\x1b"), Events{ch(U'q')});
  EXPECT_TRUE(parser.pending());
  EXPECT_EQ(parser.flush(), Events{key(Key::Esc)});
  EXPECT_FALSE(parser.pending());
}

// Reads with no silence between them join into one sequence: "\x1b", "[1;5" and "A" give Ctrl+Up,
// where modifier parameter 5 means Ctrl, as in the ctrl_up case.
TEST(KeyParser, EscThenMoreInputIsOneKey) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\x1b"), Events{});
  EXPECT_EQ(parser.feed("[1;5"), Events{});
  EXPECT_EQ(parser.feed("A"), Events{key(Key::Up, CTRL)});
}

// flush() drops the CSI that has no final byte, and nothing of it reaches the next read.
TEST(KeyParser, SilenceEndsAnUnfinishedSequence) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\x1b[1;"), Events{});
  EXPECT_EQ(parser.flush(), Events{});
  // What follows the silence is read afresh, not as the rest of the sequence.
  EXPECT_EQ(read_then_silence(parser, "A"), Events{ch(U'A', SHIFT)});
}

// An Esc prefix with nothing after it is Alt on the following character; the uppercase 'O' also
// carries Shift, as in the shift_q case.
TEST(KeyParser, EscBracketOrOAloneIsAltKey) {
  KeyParser parser;
  EXPECT_EQ(read_then_silence(parser, "\x1b["), Events{ch(U'[', ALT)});
  EXPECT_EQ(read_then_silence(parser, "\x1bO"), Events{ch(U'O', ALT | SHIFT)});
}

// Everything inside the paste, including the 'q' keys and the Esc that begins the "\x1b[201~"
// terminator, is held across three reads. Only the 'x' after the terminator comes out as a key.
TEST(KeyParser, PasteSplitAcrossReads) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\x1b[200~qq\x1b"), Events{});
  EXPECT_EQ(parser.feed("[20"), Events{});
  EXPECT_EQ(parser.feed("1~x"), Events{ch(U'x')});
}

// A paste opener with no terminator must not swallow the keys typed after a pause.
TEST(KeyParser, SilenceEndsAStrayPaste) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\x1b[200~abc"), Events{});
  // An open paste counts as pending, which is what lets the caller's timeout reach flush().
  EXPECT_TRUE(parser.pending());
  EXPECT_EQ(parser.flush(), Events{});
  EXPECT_EQ(parser.feed("q"), Events{ch(U'q')});
}

// A parameter run of 200 digits spread over two reads is dropped as a whole, up to and including
// its final byte 'q'. Only the 'z' after it becomes a key.
TEST(KeyParser, OverlongSequenceIsDroppedThroughItsFinalByte) {
  KeyParser parser;
  const std::string params(200, '1');
  EXPECT_EQ(parser.feed("\x1b[" + params.substr(0, 100)), Events{});
  EXPECT_EQ(parser.feed(params.substr(100) + ";9qz"), Events{ch(U'z')});
}

// "\xe2\x82" is two of the three bytes of U+20AC; they stay pending until "\xac" completes the
// character.
TEST(KeyParser, UtfCharacterSplitAcrossReads) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\xe2\x82"), Events{});
  EXPECT_TRUE(parser.pending());
  EXPECT_EQ(parser.feed("\xac"), Events{ch(U'\u20ac')});
  EXPECT_EQ(parser.feed("\xe2"), Events{});
  EXPECT_EQ(parser.flush(), Events{});  // a character cut off is dropped
}

// As these cases show, describe() writes the modifiers joined by '+', then the key, then the kind
// in lower case. Printable ASCII is quoted, other characters appear as U+ with four hex digits,
// and function keys appear as F and their number.
TEST(KeyEvent, Describe) {
  EXPECT_EQ(describe(ch(U'c', CTRL | ALT)), "Ctrl+Alt+'c' press");
  EXPECT_EQ(describe(fn(5, {}, KeyKind::Release)), "F5 release");
  EXPECT_EQ(describe(ch(U'\u00e9')), "U+00E9 press");
  EXPECT_EQ(describe(key(Key::Esc, SHIFT, KeyKind::Repeat)), "Shift+Esc repeat");
}

}  // namespace
}  // namespace platform::terminal
