/*
 * Builds a certificate authority in memory with OpenSSL and signs server certificates with it,
 * writing the results as PEM files into one temporary directory. The constructor makes the CA key
 * and its self-signed certificate, which stay in authority_ so that issue() can sign with them
 * later; the CA key itself is not written out. Both kinds of certificate take the same path:
 * new_certificate() fills in the fields, add_extension() appends the extensions, and sign() comes
 * last because the signature covers everything set before it. A failing OpenSSL call on that path
 * becomes a std::runtime_error through check_certificate_step().
 */
#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace larkspire::support {

// Outside the anonymous namespace, as TestCertificates::Authority holds them.
struct CertificateKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using CertificateKey = std::unique_ptr<EVP_PKEY, CertificateKeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

void check_certificate_step(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificates: ") + what + " failed");
  }
}

CertificateKey new_key() {
  CertificateKey key(EVP_EC_gen("P-256"));
  check_certificate_step(key != nullptr, "EC key generation");
  return key;
}

// The context names the certificates that key identifiers are worked out from: "hash" uses the
// public key of `cert`, and "keyid:always" copies the subject key identifier of `issuer`. So
// `cert` must have its public key, and the issuer its own identifier, before those extensions are
// added.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check_certificate_step(extension != nullptr, "certificate extension");
  const int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so this one is freed in either case, and before the check so that
  // a throw does not leak it.
  X509_EXTENSION_free(extension);
  check_certificate_step(added == 1, "adding an extension");
}

// A certificate for `key` named `common_name`; self-signed when `issuer` is null.
Cert new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Cert cert(X509_new());
  check_certificate_step(cert != nullptr, "X509_new");
  check_certificate_step(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");
  unsigned char serial[16];
  check_certificate_step(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // The bytes are read as a big-endian number, so a first byte of 0xFF becomes 0x7F and the serial
  // has at most 127 bits. With the top bit clear it fits 16 bytes in DER without a leading zero
  // byte.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
  check_certificate_step(serial_number != nullptr, "serial number");
  const bool serial_set =
      BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert.get())) != nullptr;
  // BN_to_ASN1_INTEGER has written the value into the certificate's own serial field, so the
  // number can go before the result is checked.
  BN_free(serial_number);
  check_certificate_step(serial_set, "setting the serial number");
  // Offsets count in seconds from now: the certificate starts 3600 s in the past, which tolerates
  // a clock slightly behind, and ends 86400 s ahead.
  check_certificate_step(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr,
                         "notBefore");
  check_certificate_step(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr,
                         "notAfter");
  check_certificate_step(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check_certificate_step(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) == 1,
      "subject name");
  // A self-signed certificate takes its issuer name from its own subject, so the subject has to be
  // filled in before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check_certificate_step(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1,
                         "issuer name");
  return cert;
}

// X509_sign returns the signature's size in bytes, hence the test for more than 0 and not for 1.
// Changing the certificate afterwards would invalidate the signature.
void sign(X509* cert, EVP_PKEY* key) {
  check_certificate_step(X509_sign(cert, key, EVP_sha256()) > 0, "X509_sign");
}

void write_certificate(const std::string& path, X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "w"));
  check_certificate_step(bio != nullptr, "opening a certificate file");
  check_certificate_step(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
}

void write_key(const std::string& path, EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "w"));
  check_certificate_step(bio != nullptr, "opening a key file");
  // No cipher and no passphrase are given, so the key is stored unencrypted and a server can load
  // it without a prompt.
  check_certificate_step(
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "writing a key");
}

}  // namespace

struct TestCertificates::Authority {
  CertificateKey key;
  Cert cert;
};

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "larkspire-tls-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a
  // terminating null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  check_certificate_step(mkdtemp(buffer.data()) != nullptr, "creating the temporary directory");
  directory_ = buffer.data();
  ca_file_ = directory_ + "/ca.pem";

  authority_ = std::make_unique<Authority>();
  authority_->key = new_key();
  authority_->cert = new_certificate(authority_->key.get(), "Larkspire Test CA", nullptr);
  X509* ca = authority_->cert.get();
  // The CA is both subject and issuer here. CA:TRUE and keyCertSign are what let a verifier accept
  // it as the signer of other certificates.
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() relies on this identifier: its "keyid:always" extension fails if the CA has none to
  // copy.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  sign(ca, authority_->key.get());
  write_certificate(ca_file_, ca);
}

std::string TestCertificates::ca_hashed_name() const {
  char name[16];
  // The hash is padded to eight hex digits, and ".0" marks the first certificate with that hash;
  // with the null this takes 11 of the 16 bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(authority_->cert.get()));
  return name;
}

// The error_code overload keeps a failed removal from throwing out of the destructor. Paths handed
// out by issue() and ca_file() stop being usable here.
TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// `name` serves as the common name and as the file stem, so "a" gives a.pem and a.key. Each call
// makes a new key, and repeating a name overwrites the earlier pair.
ServerCertificateFiles TestCertificates::issue(const std::string& name,
                                               const std::string& subject_alt_names) {
  CertificateKey key = new_key();
  X509* ca = authority_->cert.get();
  Cert cert = new_certificate(key.get(), name, ca);
  add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
  add_extension(cert.get(), ca, NID_subject_alt_name, subject_alt_names);
  sign(cert.get(), authority_->key.get());

  ServerCertificateFiles files{directory_ + "/" + name + ".pem", directory_ + "/" + name + ".key"};
  write_certificate(files.certificate_file, cert.get());
  write_key(files.key_file, key.get());
  return files;
}

}  // namespace larkspire::support
