// Ed25519 (RFC 8032) over libsodium; the only place that talks to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace larkspire::base::ed25519 {

using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// The RFC 8032 public key of a 32-byte secret seed (SHA-512, clamp, base-point multiple).
PublicKey public_key_from_seed(const Seed& seed);

// A secret seed with its public key; the seed is wiped when the pair goes away.
class KeyPair {
 public:
  explicit KeyPair(const Seed& seed) : seed_(seed), public_key_(public_key_from_seed(seed)) {}
  KeyPair(const KeyPair&) = default;
  KeyPair& operator=(const KeyPair&) = default;
  ~KeyPair();

  [[nodiscard]] const Seed& seed() const { return seed_; }
  [[nodiscard]] const PublicKey& public_key() const { return public_key_; }

 private:
  Seed seed_;
  PublicKey public_key_;
};

// Plain RFC 8032 point decoding (5.1.3): y below p, x^2 a square, no "negative zero" x.
// Small-order and mixed-order points decode; strict verification refuses what it must.
bool decodes_to_point(const PublicKey& public_key);

// Strict verification without prehash or context: S must be below the group order, R must
// match byte for byte, and small-order R or public keys are refused.
bool verify(const PublicKey& public_key, std::span<const std::uint8_t> message,
            const Signature& signature);

// Keys and signatures travel as base64url text (see base/base64url.h). `subject` names the
// text in the outermost message of each failure, with the reason below it:
//   "<subject> is not valid base64url"  (the decoding error)
//   "<subject> has an invalid length"   ("an Ed25519 public key has 32 bytes, this one has N")
//   "<subject> is invalid"              (the key is not a point of the curve; keys only)
Result<PublicKey> decode_public_key(std::string_view text, std::string_view subject);
Result<Signature> decode_signature(std::string_view text, std::string_view subject);

}  // namespace larkspire::base::ed25519
