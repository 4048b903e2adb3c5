/*
 * Signs through OpenSSL's EVP interface. The constructor derives the public key from the seed
 * once, while each signature rebuilds the private key from the stored seed, so the object keeps no
 * OpenSSL handle between calls. Failed OpenSSL steps become exceptions through check_signer_step,
 * and the text forms are base64url of the raw bytes.
 */
#include "support/ed25519_signer.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "base/base64url.h"

namespace larkspire::support {
namespace {

struct SigningKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using SigningKey = std::unique_ptr<EVP_PKEY, SigningKeyDeleter>;

// `what` names the failed call, as in "ed25519 signer: EVP_MD_CTX_new failed".
void check_signer_step(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("ed25519 signer: ") + what + " failed");
  }
}

SigningKey private_key(const base::ed25519::Seed& seed) {
  SigningKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  check_signer_step(key != nullptr, "EVP_PKEY_new_raw_private_key");
  return key;
}

}  // namespace

Ed25519Signer::Ed25519Signer(const base::ed25519::Seed& seed) : seed_(seed) {
  const SigningKey key = private_key(seed_);
  // Goes in as the buffer's capacity and comes back as the bytes written; a different size would
  // leave the key partly filled.
  std::size_t length = public_key_.size();
  check_signer_step(EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &length) == 1 &&
                        length == public_key_.size(),
                    "EVP_PKEY_get_raw_public_key");
}

Ed25519Signer Ed25519Signer::with_seed_byte(std::uint8_t fill) {
  base::ed25519::Seed seed{};
  seed.fill(fill);
  return Ed25519Signer(seed);
}

std::string Ed25519Signer::public_key_text() const { return base::base64url_encode(public_key_); }

base::ed25519::Signature Ed25519Signer::sign(std::string_view message) const {
  const SigningKey key = private_key(seed_);
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  check_signer_step(context != nullptr, "EVP_MD_CTX_new");
  // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL rejects a
  // digest named here.
  check_signer_step(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1,
                    "EVP_DigestSignInit");
  base::ed25519::Signature signature{};
  std::size_t length = signature.size();
  // One call takes the whole message, since Ed25519 in OpenSSL has no update and final steps.
  check_signer_step(
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
          length == signature.size(),
      "EVP_DigestSign");
  return signature;
}

std::string Ed25519Signer::sign_text(std::string_view message) const {
  return base::base64url_encode(sign(message));
}

}  // namespace larkspire::support
