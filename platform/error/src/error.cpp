#include "platform_error/error.hpp"

namespace platform::error {

Error Error::context(std::string text) const& {
  return Error(*this).context(std::move(text));
}

Error Error::context(std::string text) && {
  Error wrapped;
  wrapped.chain_.reserve(chain_.size() + 1);
  wrapped.chain_.push_back(std::move(text));
  for (auto& link : chain_)
    wrapped.chain_.push_back(std::move(link));
  return wrapped;
}

namespace {

// Appends `text`, starting its continuation lines with `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    out.append(text.substr(start, end + 1 - start));
    out.append(indent);
  }
  out.append(text.substr(start));
}

}  // namespace

std::string Error::report() const {
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  if (chain_.size() == 2) {
    out += "\n    ";
    append_indented(out, chain_[1], "    ");
    return out;
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += fmt::format("\n{:>5}: ", i - 1);
    append_indented(out, chain_[i], "       ");
  }
  return out;
}

}  // namespace platform::error
