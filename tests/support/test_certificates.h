#pragma once

#include <filesystem>

namespace dovella::test {

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it,
// made afresh (so nothing expires) and written as PEM files into a folder. Clients trust
// `ca_file`, so that certificate checks stay on in every test.
struct TestCertificates {
  std::filesystem::path ca_file;    // the authority
  std::filesystem::path cert_file;  // the server's certificate
  std::filesystem::path key_file;   // the server's private key

  static TestCertificates make(const std::filesystem::path& folder);
};

}  // namespace dovella::test
