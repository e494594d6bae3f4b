/*
 * Parses the built-in root bundle with OpenSSL, counting PEM certificates until PEM_read_bio_X509
 * returns null, and compares the count with built_in_root_count.
 */
#include "tls_roots.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace platform::websocket::detail {
namespace {

TEST(BuiltInRootsTest, EveryCertificateOfTheBundleParses) {
  const std::string_view pem = built_in_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  std::size_t parsed = 0;
  // A null return ends the loop at the end of the data and also at an unparsable certificate; the
  // count check catches the latter.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++parsed;
    X509_free(cert);
  }
  BIO_free(bio);
  EXPECT_EQ(parsed, built_in_root_count());
  EXPECT_GT(parsed, 100u);  // the public web roots, not a stray file
}

}  // namespace
}  // namespace platform::websocket::detail
