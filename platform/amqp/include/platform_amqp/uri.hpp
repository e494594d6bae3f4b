// Reading of amqp and amqps URIs into the parts a connection needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform_amqp/error.hpp"

namespace platform::amqp {

struct Uri {
  bool tls = false;
  std::string user = "guest";
  std::string password = "guest";
  std::string host = "localhost";
  std::uint16_t port = 5672;
  std::string vhost = "/";

  // How the layer names the broker in its texts: host, port and virtual host, no credentials.
  std::string broker_label() const;

  friend bool operator==(const Uri&, const Uri&) = default;
};

// amqp://[user[:password]@]host[:port][/vhost], amqps for TLS. Missing parts take the defaults
// guest/guest, localhost, 5672 (amqps: 5671) and the virtual host "/"; user, password and
// vhost are percent-decoded. A query is ignored. Error texts never repeat the user information.
// Any '@' after the host (in the virtual host, the query or the fragment) is refused, since the
// user information may then hold an unencoded '/', '?' or '#'; a virtual host holding '@' is
// written %40.
std::expected<Uri, Error> parse_uri(std::string_view text);

struct TextSpan {
  std::size_t offset;
  std::size_t length;

  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// Where the password stands in the text, so that it can be hidden: between the first ':' of
// the user information and the '@' that ends it, as parse_uri reads them; for a text that it
// refuses for an '@' after the host, up to that (last) '@'. Any scheme, or none, is taken.
// Absent without a password.
std::optional<TextSpan> password_span(std::string_view text);

}  // namespace platform::amqp
