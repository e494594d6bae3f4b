// The multi-line text of a refused configuration document: position, source line, carets.
#pragma once

#include <string>
#include <string_view>

#include "toml_document.hpp"

namespace orlenta::core::toml {

// "TOML parse error at line {}, column {}", the source line under a gutter, carets under
// the offending text, then the message.
std::string describe(std::string_view text, const Fault& fault);

}  // namespace orlenta::core::toml
