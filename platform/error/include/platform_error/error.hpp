// An error value carrying a chain of context texts, with its one-line and multi-line forms.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform::error {

// The outermost text says which step failed; each cause says why the one before it failed.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // Wraps this error: `text` becomes the outermost text and the old chain its causes.
  [[nodiscard]] Error context(std::string text) const&;
  [[nodiscard]] Error context(std::string text) &&;

  // The outermost text (also the one-line display).
  const std::string& text() const { return text_; }

  // The causes, outermost first; empty for an error without context.
  const std::vector<std::string>& causes() const { return causes_; }

  // The outermost text followed, when there are causes, by an empty line, "Caused by:" and
  // one line per cause: an only cause indented by four blanks, several numbered from 0.
  std::string report() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::vector<std::string> causes_;  // outermost first
};

// Wraps the error of a failed result, as `Err(e).context(text)` would; success passes.
template <typename T>
std::expected<T, Error> with_context(std::expected<T, Error> result, std::string text) {
  if (!result) return std::unexpected(std::move(result.error()).context(std::move(text)));
  return result;
}

}  // namespace platform::error

template <>
struct fmt::formatter<platform::error::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::error::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
