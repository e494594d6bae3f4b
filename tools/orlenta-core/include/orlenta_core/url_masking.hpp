// Keeps the API key out of log lines and the banner.
#pragma once

#include <string>
#include <string_view>

namespace orlenta::core {

// The URL with the value of every `api_key` parameter replaced by "***", in the query or in
// the fragment; the rest of the URL, other parameters included, is unchanged. A value ends at
// the next '&' or '#'.
std::string mask_api_key(std::string_view url);

// The same for a URL that ends with "?api_key=" or "&api_key=" and `appended_key`, as the
// key is appended to the configured URL: that value is hidden whole, whatever it holds.
// Without that ending (or with an empty key) it is the masking above.
std::string mask_api_key(std::string_view url, std::string_view appended_key);

}  // namespace orlenta::core
