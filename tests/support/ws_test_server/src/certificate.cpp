/*
 * Builds a throwaway TLS identity with OpenSSL. It generates a P-256 key and fills in an X.509 v3
 * certificate whose issuer is its own subject. It adds the caller's subject alternative names and
 * signs the certificate with that same key. It then writes the certificate and key as PEM to
 * memory BIOs and copies both into strings. Each OpenSSL object is held by a unique_ptr, so a
 * throw from check frees whatever was already made.
 */
#include "orlenta_ws_test_server/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace orlenta::test_support {
namespace {

// Wraps an OpenSSL free function as a unique_ptr deleter.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

// The memory BIO's data is not NUL-terminated, so the length it reports is passed explicitly.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsIdentity make_self_signed_identity(std::string_view alt_names) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Value 2 means X.509 v3, the version that can carry the subjectAltName extension.
  check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
  // Starting an hour in the past tolerates clock skew; 86400 s later gives one day of validity.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr, "notAfter");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("orlenta test server"),
                                   -1, -1, 0) == 1,
        "subject");
  // Setting the issuer to the subject's own name makes the certificate self-signed.
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The certificate serves as both issuer and subject; there is no request, no CRL and no flags.
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The copy supplies the NUL terminator that c_str needs, which a string_view may not have.
  const std::string names(alt_names);
  ExtPtr san(X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, names.c_str()));
  check(san != nullptr, "subjectAltName");
  check(X509_add_ext(cert.get(), san.get(), -1) == 1, "X509_add_ext");
  // Signing comes after all fields and extensions are set, since later changes would not be
  // covered by the signature.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  check(cert_bio && key_bio, "BIO_new");
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "PEM_write_bio_X509");
  // No cipher and no passphrase are given, so the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1,
        "PEM_write_bio_PrivateKey");
  return TlsIdentity{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

}  // namespace orlenta::test_support
