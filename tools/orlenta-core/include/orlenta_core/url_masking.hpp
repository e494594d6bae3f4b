// Keeps the API key out of log lines and the banner.
#pragma once

#include <string>
#include <string_view>

namespace orlenta::core {

// The URL with the value of every `api_key` query parameter replaced by "***"; the rest of
// the URL, other parameters included, is unchanged.
std::string mask_api_key(std::string_view url);

}  // namespace orlenta::core
