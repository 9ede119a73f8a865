// Certificates for loopback TLS, made with OpenSSL when first asked for: a
// test certificate authority, a server certificate it signed for 127.0.0.1
// and "localhost", and an expired one for the same names. No key or
// certificate is kept in the source tree.
#pragma once

#include <filesystem>

namespace test_support {

struct TestCertificates {
  // The test authority (PEM): a client trusts the servers below only when
  // this file is its CA bundle.
  std::filesystem::path ca_file;
  // Valid now, for IP 127.0.0.1 and DNS localhost (PEM certificate, PEM key).
  std::filesystem::path server_cert_file;
  std::filesystem::path server_key_file;
  // Signed by the same authority for the same names, but expired.
  std::filesystem::path expired_cert_file;
  std::filesystem::path expired_key_file;
};

// Generated once per process into a private temporary folder that is removed
// when the process exits. Safe to call from any thread. An empty ca_file
// means the generation failed.
const TestCertificates& GetTestCertificates();

}  // namespace test_support
