// Signs like an operator or a backend would, with an independent Ed25519 implementation
// (OpenSSL), so tests check our verification against signatures we did not make ourselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ed25519.h"

namespace larkspire::support {

class Ed25519Signer {
 public:
  explicit Ed25519Signer(const base::ed25519::Seed& seed);
  // A fixed seed of `fill` bytes: distinct fills give distinct keys.
  static Ed25519Signer with_seed_byte(std::uint8_t fill);

  [[nodiscard]] const base::ed25519::PublicKey& public_key() const { return public_key_; }
  // base64url without padding (43 characters).
  [[nodiscard]] std::string public_key_text() const;

  // Throws std::runtime_error when OpenSSL fails.
  [[nodiscard]] base::ed25519::Signature sign(std::string_view message) const;
  // base64url without padding (86 characters).
  [[nodiscard]] std::string sign_text(std::string_view message) const;

 private:
  base::ed25519::Seed seed_;
  base::ed25519::PublicKey public_key_{};
};

}  // namespace larkspire::support
