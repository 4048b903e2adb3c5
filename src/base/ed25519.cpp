#include "base/ed25519.h"

#include <sodium.h>

#include <cstdlib>

namespace larkspire::base::ed25519 {
namespace {

static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32 &&
              crypto_sign_BYTES == 64);

void ensure_sodium() {
  // Thread-safe once; sodium_init itself may be called repeatedly but is not free.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      // Only fails when no usable random source exists; nothing safe can continue.
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

PublicKey public_key_from_seed(const Seed& seed) {
  ensure_sodium();
  PublicKey public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  sodium_memzero(secret.data(), secret.size());
  return public_key;
}

KeyPair::~KeyPair() { sodium_memzero(seed_.data(), seed_.size()); }

bool verify(const PublicKey& public_key, std::span<const std::uint8_t> message,
            const Signature& signature) {
  ensure_sodium();
  // An empty span may carry a null pointer; hand libsodium a real address regardless.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* data = message.empty() ? &kNothing : message.data();
  return crypto_sign_verify_detached(signature.data(), data, message.size(), public_key.data()) ==
         0;
}

}  // namespace larkspire::base::ed25519
