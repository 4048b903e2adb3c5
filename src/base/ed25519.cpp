#include "base/ed25519.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>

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

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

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

// libsodium has no plain decoding (its point check also refuses small order), so the curve
// equation is checked directly: x^2 = (y^2 - 1) / (d y^2 + 1) mod p must have a root.
bool decodes_to_point(const PublicKey& public_key) {
  std::array<std::uint8_t, 32> y_bytes = public_key;
  const bool x_sign = (y_bytes[31] & 0x80U) != 0;
  y_bytes[31] &= 0x7FU;

  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), d = bn(), t = bn(), w = bn(), e = bn();
  if (!ctx || !p || !y || !y2 || !u || !v || !d || !t || !w || !e) std::abort();
  // p = 2^255 - 19
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  BN_set_word(t.get(), 121666);
  BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get());
  BN_set_word(d.get(), 121665);
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());

  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_one(t.get());
  BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get());
  if (BN_is_zero(u.get())) {
    // x = 0 has no negative form.
    return !x_sign;
  }
  // v is never zero (d is not a square); x^2 = u / v must be a quadratic residue (Euler).
  BN_mod_inverse(w.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(w.get(), w.get(), u.get(), p.get(), ctx.get());
  BN_copy(e.get(), p.get());
  BN_sub_word(e.get(), 1);
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(t.get()) == 1;
}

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
