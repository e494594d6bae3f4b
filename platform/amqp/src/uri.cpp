#include "platform_amqp/uri.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace platform::amqp {

namespace {

std::unexpected<Error> bad_uri(std::string text) {
  return std::unexpected(Error(ErrorKind::InvalidUri, "invalid AMQP URI: " + std::move(text)));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The user information ends at the last '@' of the authority, and the authority at the first
// '/', '?' or '#'. An '@' further on is refused: it may end a user name or password that holds
// one of those three unencoded (after an '@' of its own or not), and the host, port or virtual
// host read from such a text would be pieces of the credentials. A virtual host holding '@' is
// written %40.
struct Layout {
  std::size_t at;  // the '@' that ends the user information (the last one when refused), or npos
  bool at_after_authority;
};

Layout layout_of(std::string_view rest) {
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const auto last = rest.rfind('@');
  if (last != std::string_view::npos && last > authority_end) return {last, true};
  return {rest.substr(0, authority_end).rfind('@'), false};
}

}  // namespace

std::optional<TextSpan> password_span(std::string_view text) {
  const auto scheme_end = text.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::string_view rest = text.substr(start);
  const Layout layout = layout_of(rest);
  if (layout.at == std::string_view::npos) return std::nullopt;
  const auto colon = rest.substr(0, layout.at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return TextSpan{start + colon + 1, layout.at - colon - 1};
}

std::string Uri::broker_label() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return fmt::format("{}{}{}:{} (vhost '{}')", ipv6 ? "[" : "", host, ipv6 ? "]" : "", port, vhost);
}

std::expected<Uri, Error> parse_uri(std::string_view text) {
  Uri uri;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return bad_uri("expected amqp:// or amqps://");
  const std::string_view scheme = text.substr(0, scheme_end);
  if (equals_ignoring_case(scheme, "amqps")) {
    uri.tls = true;
    uri.port = 5671;
  } else if (!equals_ignoring_case(scheme, "amqp")) {
    // The scheme is shown only when it is short and plain, so that a mangled URI with its
    // credentials in front is never echoed.
    bool plain = scheme.size() <= 16;
    for (char c : scheme)
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    return bad_uri(plain ? fmt::format("unsupported scheme '{}' (expected amqp or amqps)", scheme)
                         : std::string("unsupported scheme (expected amqp or amqps)"));
  }

  std::string_view rest = text.substr(scheme_end + 3);
  if (layout_of(rest).at_after_authority) {
    return bad_uri(
        "'@' after the host ('/', '?' and '#' in a user name or password are written "
        "%2f, %3f and %23)");
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto path_start = rest.find('/');
  const std::string_view authority = rest.substr(0, path_start);
  const std::optional<std::string_view> path = path_start == std::string_view::npos
                                                   ? std::nullopt
                                                   : std::optional(rest.substr(path_start + 1));

  std::string_view host_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    if (!user) return bad_uri("bad percent-encoding in the user name");
    uri.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = percent_decode(userinfo.substr(colon + 1));
      if (!password) return bad_uri("bad percent-encoding in the password");
      uri.password = std::move(*password);
    }
  }

  std::string_view host = host_port;
  std::optional<std::string_view> port_text;
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return bad_uri("unterminated IPv6 address");
    host = host_port.substr(1, close - 1);
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad_uri("unexpected text after the IPv6 address");
      port_text = after.substr(1);
    }
  } else if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port_text = host_port.substr(colon + 1);
  }
  if (!host.empty()) {
    auto decoded = percent_decode(host);
    if (!decoded) return bad_uri("bad percent-encoding in the host");
    uri.host = std::move(*decoded);
  }
  if (port_text && !port_text->empty()) {
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(port_text->data(), port_text->data() + port_text->size(), value);
    if (ec != std::errc{} || end != port_text->data() + port_text->size() || value == 0 ||
        value > 65535) {
      // Not echoed: without an '@' the "port" may be a mistyped password.
      return bad_uri("the port must be a number from 1 to 65535");
    }
    uri.port = static_cast<std::uint16_t>(value);
  }

  if (path && !path->empty()) {
    if (path->find('/') != std::string_view::npos) {
      return bad_uri("the virtual host must be one path segment ('/' is written %2f)");
    }
    auto vhost = percent_decode(*path);
    if (!vhost) return bad_uri("bad percent-encoding in the virtual host");
    uri.vhost = std::move(*vhost);
  }
  return uri;
}

}  // namespace platform::amqp
