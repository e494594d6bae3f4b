#include "orlenta_core/url_masking.hpp"

namespace orlenta::core {

std::string mask_api_key(std::string_view url) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  const std::size_t fragment = url.find('#', query);
  const std::size_t query_end = fragment == std::string_view::npos ? url.size() : fragment;

  std::string masked(url.substr(0, query + 1));
  std::size_t start = query + 1;
  while (true) {
    const std::size_t amp = url.find('&', start);
    const std::size_t end = amp == std::string_view::npos || amp > query_end ? query_end : amp;
    const std::string_view parameter = url.substr(start, end - start);
    if (parameter.starts_with("api_key=")) {
      masked += "api_key=***";
    } else {
      masked += parameter;
    }
    if (end == query_end) break;
    masked += '&';
    start = end + 1;
  }
  masked += url.substr(query_end);
  return masked;
}

}  // namespace orlenta::core
