#include "test_certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace dovella::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Long enough that no test certificate ever expires while the suite is in use.
constexpr long CERTIFICATE_SECONDS = 20L * 365 * 24 * 3600;

void check(bool ok, const char* what) {
  if (!ok) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error(std::string("test certificate: ") + what + ": " + reason);
  }
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key");
  return key;
}

// With no configuration database, values such as "keyid:always" are resolved against the issuer
// and subject certificates set in this context. X509_add_ext adds a copy, so the extension is
// freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null).
Cert new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                     long serial) {
  Cert cert(X509_new(), &X509_free);
  check(cert != nullptr, "certificate");
  // Version value 2 is X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock running slightly behind still accepts it, until
  // CERTIFICATE_SECONDS from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), CERTIFICATE_SECONDS);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // With no issuer, the certificate signs itself: its issuer name and key identifier come from the
  // certificate itself.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The subject key identifier is added first because "keyid:always" reads it when the certificate
  // is self-signed.
  add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signed with SHA-256 by the issuer's key, or by the certificate's own key when no issuer key is
  // given.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return cert;
}

template <class Write>
void write_pem(const std::filesystem::path& path, const char* what, Write write) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  check(out != nullptr, what);
  const bool written = write(out) == 1;
  std::fclose(out);
  check(written, what);
}

}  // namespace

TestCertificates TestCertificates::make(const std::filesystem::path& folder) {
  Key ca_key = new_key();
  // The authority is made first because the server certificate is signed with it. Serials 1 and 2
  // keep the two certificates distinct.
  Cert ca = new_certificate(ca_key.get(), "Dovella test authority", nullptr, nullptr, 1);
  Key server_key = new_key();
  Cert server = new_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  // The file names are fixed, so a second make into the same folder overwrites the earlier files.
  TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  write_pem(made.ca_file, "writing the authority", [&](std::FILE* out) { return PEM_write_X509(out, ca.get()); });
  write_pem(made.cert_file, "writing the certificate",
            [&](std::FILE* out) { return PEM_write_X509(out, server.get()); });
  write_pem(made.key_file, "writing the key", [&](std::FILE* out) {
    // The private key is written without a cipher or passphrase, so the server loads it without a
    // prompt.
    return PEM_write_PrivateKey(out, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return made;
}

}  // namespace dovella::test
