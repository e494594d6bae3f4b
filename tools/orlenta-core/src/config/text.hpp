// UTF-8 checks and the text forms used in configuration error messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlenta::core::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Characters (code points) in valid UTF-8.
std::size_t count_chars(std::string_view utf8);

// Byte offset just past the first `chars` characters of `utf8` (or its size).
std::size_t advance_chars(std::string_view utf8, std::size_t chars);

// The text in double quotes with quotes, backslashes and control characters escaped
// ("\n", "\t", "\u{1b}", ...), as the invalid-type messages show a received string.
std::string quoted(std::string_view utf8);

// Control characters other than tab replaced by U+FFFD, one for one, so that a message
// shown on the terminal cannot drive it and columns still line up.
std::string without_controls(std::string_view utf8);

}  // namespace orlenta::core::text
