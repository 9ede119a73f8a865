/*
 * Generates a test authority and two server certificates signed by it, once per process, and
 * writes them as PEM files into a fresh temporary folder. GetTestCertificates holds a
 * function-local static Holder, whose constructor makes the folder with mkdtemp and runs Generate;
 * the language runs that constructor once even when threads race, and the destructor removes the
 * folder at process exit. Generate makes three P-256 keys, signs the authority with its own key
 * and the other two with the authority's key, and on any failure leaves every path empty.
 */
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <system_error>

namespace test_support {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Seconds in one day; the CertificateRequest offsets are counted in these, so -kDay puts a start
// one day in the past.
constexpr long kDay = 24 * 60 * 60;

// EC keys: generating them takes milliseconds, RSA keys take much longer.
KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// Builds one extension from its text form with issuer and subject set in the context, so that
// "hash" and "keyid:always" can read the subject's and the issuer's keys; the extension is
// appended and then freed here, and false means building or adding it failed.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!extension) return false;
  const bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

struct CertificateRequest {
  const char* common_name;
  long serial;
  long valid_from;   // seconds from now
  long valid_until;  // seconds from now
  bool is_authority;
};

// Signs a certificate for `key`; without an issuer it signs itself.
CertPtr MakeCertificate(const CertificateRequest& request, EVP_PKEY* key,
                        X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new(), X509_free);
  if (!cert) return cert;
  X509* c = cert.get();
  X509_NAME* name = X509_get_subject_name(c);
  // Version value 2 is X.509 v3, which extensions need; the issuer name is the issuer's subject,
  // or this certificate's own subject when it signs itself.
  const bool ok =
      X509_set_version(c, 2) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(c), request.serial) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(c), request.valid_from) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(c), request.valid_until) != nullptr &&
      X509_set_pubkey(c, key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Tamwick tests"),
                                 -1, -1, 0) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(request.common_name),
                                 -1, -1, 0) == 1 &&
      X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1;
  if (!ok) return CertPtr(nullptr, X509_free);

  X509* signer = issuer ? issuer : c;
  bool extensions_ok = AddExtension(c, signer, NID_subject_key_identifier, "hash");
  if (request.is_authority) {
    extensions_ok = extensions_ok &&
                    AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                    AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    extensions_ok = extensions_ok &&
                    AddExtension(c, signer, NID_authority_key_identifier, "keyid:always") &&
                    AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                    AddExtension(c, signer, NID_key_usage, "critical,digitalSignature") &&
                    AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
                    AddExtension(c, signer, NID_subject_alt_name,
                                 "IP:127.0.0.1,DNS:localhost");
  }
  // The signing key is the issuer's key when one is given, and otherwise the certificate's own;
  // X509_sign returns the signature's size, so zero or less means failure.
  if (!extensions_ok || X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
    return CertPtr(nullptr, X509_free);
  return cert;
}

// Writes the certificate when cert is non-null, and otherwise the private key without a
// passphrase; fclose's result counts too, since buffered data is only flushed on close.
bool WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = ::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = cert ? PEM_write_X509(file, cert) == 1
                 : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = (::fclose(file) == 0) && ok;
  return ok;
}

struct Holder {
  TestCertificates certificates;
  std::filesystem::path folder;

  Holder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tamwick-certs-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder = pattern;
    // A partial run is wiped, so callers can take an empty ca_file to mean that generation failed.
    if (!Generate()) certificates = TestCertificates();
  }
  ~Holder() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  bool Generate() {
    KeyPtr ca_key = NewKey();
    KeyPtr server_key = NewKey();
    KeyPtr expired_key = NewKey();
    if (!ca_key || !server_key || !expired_key) return false;
    CertPtr ca = MakeCertificate({"Tamwick Test CA", 1, -kDay, 30 * kDay, true},
                                 ca_key.get(), nullptr, nullptr);
    if (!ca) return false;
    CertPtr server = MakeCertificate({"127.0.0.1", 2, -kDay, 30 * kDay, false},
                                     server_key.get(), ca.get(), ca_key.get());
    // Valid from thirty days ago until yesterday, so it is already expired while signed by the
    // same authority for the same names.
    CertPtr expired = MakeCertificate({"127.0.0.1", 3, -30 * kDay, -kDay, false},
                                      expired_key.get(), ca.get(), ca_key.get());
    if (!server || !expired) return false;

    TestCertificates& c = certificates;
    c.ca_file = folder / "ca.pem";
    c.server_cert_file = folder / "server.pem";
    c.server_key_file = folder / "server-key.pem";
    c.expired_cert_file = folder / "expired.pem";
    c.expired_key_file = folder / "expired-key.pem";
    return WritePem(c.ca_file, ca.get(), nullptr) &&
           WritePem(c.server_cert_file, server.get(), nullptr) &&
           WritePem(c.server_key_file, nullptr, server_key.get()) &&
           WritePem(c.expired_cert_file, expired.get(), nullptr) &&
           WritePem(c.expired_key_file, nullptr, expired_key.get());
  }
};

}  // namespace

const TestCertificates& GetTestCertificates() {
  static Holder holder;
  return holder.certificates;
}

}  // namespace test_support
