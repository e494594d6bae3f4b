#include "orlenta_core/url_masking.hpp"

#include <algorithm>

namespace orlenta::core {

namespace {

constexpr std::string_view PARAMETER = "api_key=";

}  // namespace

std::string mask_api_key(std::string_view url) {
  // A parameter may stand in the query or, written after it, in the fragment; either way it
  // follows a '?', '&' or '#' once the query or fragment has begun.
  const std::size_t begin = url.find_first_of("?#");
  if (begin == std::string_view::npos) return std::string(url);

  std::string masked(url.substr(0, begin + 1));
  std::size_t start = begin + 1;
  while (true) {
    if (url.substr(start).starts_with(PARAMETER)) {
      masked += PARAMETER;
      masked += "***";
      // The value runs to the next '&' or '#'; a '?' belongs to it.
      start = std::min(url.find_first_of("&#", start), url.size());
    } else {
      const std::size_t end = std::min(url.find_first_of("&?#", start), url.size());
      masked += url.substr(start, end - start);
      start = end;
    }
    if (start == url.size()) break;
    masked += url[start];
    ++start;
  }
  return masked;
}

std::string mask_api_key(std::string_view url, std::string_view appended_key) {
  if (!appended_key.empty()) {
    // The key was appended last, so its whole text is known, whatever it holds.
    const std::size_t size = PARAMETER.size() + appended_key.size();
    if (url.size() > size && url.ends_with(appended_key) &&
        url.substr(url.size() - size, PARAMETER.size()) == PARAMETER) {
      const std::size_t separator = url.size() - size - 1;
      if (url[separator] == '?' || url[separator] == '&') {
        std::string masked = mask_api_key(url.substr(0, separator));
        masked += url[separator];
        masked += PARAMETER;
        masked += "***";
        return masked;
      }
    }
  }
  return mask_api_key(url);
}

}  // namespace orlenta::core
