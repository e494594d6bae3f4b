// Self-signed TLS certificates made on the spot for test servers.
#pragma once

#include <string>
#include <string_view>

namespace orlenta::test_support {

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A fresh P-256 key and a self-signed certificate valid for a day, for the subject
// alternative names given in OpenSSL's form, e.g. "DNS:localhost,IP:127.0.0.1".
// Throws std::runtime_error when OpenSSL fails.
TlsIdentity make_self_signed_identity(std::string_view alt_names);

}  // namespace orlenta::test_support
