// Character-counted padding and cutting of texts drawn in the table, and the scrubbing of
// control characters out of untrusted texts before they reach the terminal (the table, the
// banner and the error messages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform_text/utf8.hpp"

namespace orlenta::tui {

// Characters as platform::text counts and cuts them: each byte that is not part of a valid
// sequence is one character, as it is drawn as one replacement character.
using platform::text::char_count;
using platform::text::first_chars;

// Appends `text` made terminal-safe (see `terminal_safe`).
void append_safe(std::string& out, std::string_view text);

// Appends `text` made terminal-safe, then spaces up to `width` characters ("{:width}").
void append_padded_right(std::string& out, std::string_view text, std::size_t width);

// Appends spaces up to `width` characters, then `text` made terminal-safe ("{:>width}").
void append_padded_left(std::string& out, std::string_view text, std::size_t width);

// `text` when it has at most `limit` characters, else its first `limit - 3` characters
// followed by "...".
std::string cut_with_ellipsis(std::string_view text, std::size_t limit);

// A copy of an outside text that is safe to write to a terminal: C0 controls, DEL and C1
// controls become U+FFFD, as do bytes that are not valid UTF-8. Each replaced character
// stays one character, so widths are unchanged.
std::string terminal_safe(std::string_view text);

// `terminal_safe` applied line by line: the line ends of a text of several lines stay.
std::string terminal_safe_lines(std::string_view text);

}  // namespace orlenta::tui
