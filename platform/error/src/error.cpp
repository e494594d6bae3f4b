/*
 * Implements Error's context chaining and its report rendering, where continuation lines are
 * indented to align under their cause's text.
 */
#include "platform_error/error.hpp"

namespace platform::error {

Error Error::context(std::string text) const& {
  // The const overload copies and uses the rvalue overload, leaving *this unchanged.
  return Error(*this).context(std::move(text));
}

Error Error::context(std::string text) && {
  // The old outermost text becomes the first cause, which keeps causes_ ordered outermost first.
  causes_.insert(causes_.begin(), std::move(text_));
  text_ = std::move(text);
  return std::move(*this);
}

namespace {

// Appends `text`, starting its continuation lines with `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  // Each newline is kept and followed by the indent. For example, "a\nb" with four blanks gives
  // "a\n    b".
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    out.append(text.substr(start, end + 1 - start));
    out.append(indent);
  }
  out.append(text.substr(start));
}

}  // namespace

std::string Error::report() const {
  std::string out = text_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += "\n    ";
    append_indented(out, causes_.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    // The index is right-aligned in 5 columns: 0 gives "    0: " and 10 gives "   10: ". Text
    // therefore starts at column 7, matching the seven-blank continuation indent.
    out += fmt::format("\n{:>5}: ", i);
    append_indented(out, causes_[i], "       ");
  }
  return out;
}

}  // namespace platform::error
