#include "platform_websocket/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace platform::websocket {
namespace {

// A scheme of 64 bytes passes; one of 65 is refused in split_scheme.
constexpr std::size_t MAX_URI_LENGTH = 65534;
constexpr std::size_t MAX_SCHEME_LENGTH = 64;

std::unexpected<Error> format_error(std::string_view what) {
  return std::unexpected(Error(ErrorKind::HttpFormat, what));
}

bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Bytes an authority may hold besides '%' (which only the user information may use).
bool authority_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case ']':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

// path_and_query stops at '?' or '#' before calling this, so those two never reach it.
bool path_char(unsigned char c) {
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x40 && c <= 0x5F) ||
         (c >= 0x61 && c <= 0x7A) || c == 0x7C || c == 0x7E || c == '"' || c == '{' || c == '}';
}

bool query_char(unsigned char c) {
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x3F && c <= 0x7E);
}

// The length of the authority at the start of text, or the error that refuses it.
std::expected<std::size_t, Error> authority_length(std::string_view text) {
  // colons counts the ':' seen since the last '@' or ']', so only the host part is limited to one
  // port colon. percent marks a '%' not yet followed by an '@', because only user information may
  // hold one. For example, "u:p@[::1]:80" resets at '@' and at ']' and ends with one colon.
  unsigned colons = 0;
  bool open_bracket = false;
  bool close_bracket = false;
  bool percent = false;
  std::optional<std::size_t> at_sign;
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '?' || c == '#') {
      end = i;
      break;
    }
    if (c == '%') {
      percent = true;
      continue;
    }
    if (!authority_char(c)) return format_error("invalid uri character");
    if (c == ':') {
      // Up to eight colons pass here, enough for a bracketed IPv6 literal; outside brackets the
      // check after the loop allows only one.
      if (colons >= 8) return format_error("invalid authority");
      ++colons;
    } else if (c == '[') {
      if (percent || open_bracket) return format_error("invalid authority");
      open_bracket = true;
    } else if (c == ']') {
      if (!open_bracket || close_bracket) return format_error("invalid authority");
      close_bracket = true;
      colons = 0;
      percent = false;
    } else if (c == '@') {
      at_sign = i;
      colons = 0;
      percent = false;
    }
  }
  if (open_bracket != close_bracket || colons > 1 || percent) {
    return format_error("invalid authority");
  }
  // An authority that ends in '@', such as "user@", names no host.
  if (end > 0 && at_sign == end - 1) return format_error("invalid authority");
  // With no '/', '?' or '#' the whole text is the authority.
  return end;
}

// Checks path and query and drops a fragment.
std::expected<std::string, Error> path_and_query(std::string_view text) {
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '?' && text[i] != '#'; ++i) {
    if (!path_char(static_cast<unsigned char>(text[i]))) {
      return format_error("invalid uri character");
    }
  }
  if (i < text.size() && text[i] == '?') {
    for (++i; i < text.size() && text[i] != '#'; ++i) {
      if (!query_char(static_cast<unsigned char>(text[i]))) {
        return format_error("invalid uri character");
      }
    }
  }
  std::string result(text.substr(0, i));
  // An empty path, or one that begins with '?', gets a leading '/': "" becomes "/" and "?a=1"
  // becomes "/?a=1". The fragment's bytes are never checked.
  if (result.empty() || result.front() != '/') result.insert(0, "/");
  return result;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The scheme and the length of "scheme://", or an empty scheme and 0 when there is none.
std::expected<std::pair<std::string, std::size_t>, Error> split_scheme(std::string_view text) {
  if (starts_with_ignoring_case(text, "http://")) return std::pair{std::string("http"), 7uz};
  if (starts_with_ignoring_case(text, "https://")) return std::pair{std::string("https"), 8uz};
  if (text.size() > 3) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ':') {
        // A ':' that is not followed by "//" means there is no scheme. "localhost:8080" fails
        // here, since "80" follows the colon, and the whole text is then taken as an authority.
        if (text.size() < i + 3 || text.substr(i + 1, 2) != "//") break;
        if (i > MAX_SCHEME_LENGTH) return format_error("scheme too long");
        return std::pair{std::string(text.substr(0, i)), i + 3};
      }
      if (!scheme_char(text[i])) break;
    }
  }
  return std::pair{std::string(), 0uz};
}

// Fills host, port and host header from an authority that passed authority_length.
std::expected<void, Error> read_authority(std::string_view authority, Url& url) {
  // The last '@' ends the user information, which is dropped from the host and the host header
  // alike.
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  url.host_header = std::string(host_port);
  std::string_view port_text;
  bool has_port = false;
  if (!host_port.empty() && host_port.front() == '[') {
    // authority_length allows only one '[' and a ']' only after it, so a leading '[' always has
    // its ']'.
    const std::size_t close = host_port.find(']');
    url.host = std::string(host_port.substr(1, close - 1));
    const std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return format_error("invalid authority");
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    const std::size_t colon = host_port.find(':');
    url.host = std::string(host_port.substr(0, colon));
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = host_port.substr(colon + 1);
    }
  }
  // An empty port means the scheme's own, as in browsers.
  if (has_port && !port_text.empty()) {
    unsigned long value = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return format_error("invalid port");
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return format_error("invalid port");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  if (url.host.empty())
    return std::unexpected(Error(ErrorKind::Url, "URL contains empty host name"));
  return {};
}

// Given for "*" and "/path" inputs, which are valid request targets but name no host.
const std::unexpected<Error> NO_HOST_NAME(Error(ErrorKind::Url, "No host name in the URL"));

}  // namespace

// An explicit port wins; otherwise only "ws" and "wss" have a default, and "http" or "https" gets
// none.
std::optional<std::uint16_t> Url::effective_port() const {
  if (port) return port;
  if (scheme == "ws") return 80;
  if (scheme == "wss") return 443;
  return std::nullopt;
}

std::expected<Url, Error> parse_url(std::string_view text) {
  if (text.size() > MAX_URI_LENGTH) return format_error("uri too long");
  if (text.empty()) return format_error("empty string");
  if (text == "*") return NO_HOST_NAME;
  if (text.front() == '/') {
    // The path is still checked, so a bad character in it reports that rather than the missing
    // host.
    if (auto path = path_and_query(text); !path) return std::unexpected(path.error());
    return NO_HOST_NAME;
  }

  auto scheme = split_scheme(text);
  if (!scheme) return std::unexpected(scheme.error());
  const std::string_view rest = text.substr(scheme->second);
  auto end = authority_length(rest);
  if (!end) return std::unexpected(end.error());

  Url url;
  url.scheme = std::move(scheme->first);
  if (scheme->second == 0) {
    // No scheme: only a bare authority ("host:port") is a URI.
    if (*end != rest.size()) return format_error("invalid format");
    url.target = "/";
  } else {
    if (*end == 0) return format_error("invalid format");
    auto target = path_and_query(rest.substr(*end));
    if (!target) return std::unexpected(target.error());
    url.target = std::move(*target);
  }
  if (auto read = read_authority(rest.substr(0, *end), url); !read) {
    return std::unexpected(read.error());
  }
  return url;
}

// IP literals pass first through inet_pton; anything else must be a DNS name. The 253-byte limit
// counts a final dot.
bool valid_server_name(std::string_view host) {
  unsigned char address[16];
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), address) == 1) return true;
  if (inet_pton(AF_INET6, text.c_str(), address) == 1) return true;

  // DNS name: labels of letters, digits, '_' and inner '-', at most 63 bytes each and 253 in
  // all, an optional final dot, and a last label that is not all digits.
  if (host.empty() || host.size() > 253) return false;
  std::string_view name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  if (name.empty()) return false;
  bool last_all_digits = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    last_all_digits = true;
    for (char c : label) {
      const bool digit = std::isdigit(static_cast<unsigned char>(c));
      if (!digit && !std::isalpha(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
        return false;
      }
      last_all_digits = last_all_digits && digit;
    }
    start = dot + 1;
  }
  return !last_all_digits;
}

}  // namespace platform::websocket
