// A throwaway PKI for TLS tests: a CA made at test time and server certificates it signs,
// written as PEM files into a private temporary directory that goes away with the object.
#pragma once

#include <memory>
#include <string>

namespace larkspire::support {

struct ServerCertificateFiles {
  std::string certificate_file;  // PEM certificate
  std::string key_file;          // PEM private key
};

class TestCertificates {
 public:
  // Makes the CA (EC P-256, valid from an hour ago for a day) and writes it to ca_file().
  // Throws std::runtime_error when OpenSSL or the file system fails.
  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates();

  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  // The name OpenSSL looks the CA up by in a hashed certificate directory ("5ad8a5d6.0").
  [[nodiscard]] std::string ca_hashed_name() const;

  // A server certificate signed by the CA for the given subjectAltName list in OpenSSL's
  // syntax; `name` only distinguishes the files.
  ServerCertificateFiles issue(const std::string& name,
                               const std::string& subject_alt_names = "IP:127.0.0.1,DNS:localhost");

 private:
  struct Authority;
  std::string directory_;
  std::string ca_file_;
  std::unique_ptr<Authority> authority_;
};

}  // namespace larkspire::support
