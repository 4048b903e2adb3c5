/*
 * Keeps signing keys as seeds in the database and signs messages with them. load_or_create fetches
 * or creates the seed for a name, and the private constructor derives the key pair, the public
 * text and the key id from it. As the seed alone is stored, the same row gives the same key and id
 * after a restart.
 */
#include "dev_backend/signing_key.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

#include "base/base64url.h"
#include "sys/os_random.h"

namespace larkspire::devtools::dev_backend {
namespace {

// The two deleters let sign() leave by either return without leaking OpenSSL objects.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : digest) {
    // High half first: byte 0x3f becomes "3f", so the 32-byte digest gives 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

// pair_ has to stay declared ahead of public_key_text_, because members are initialised in
// declaration order and the text is read from the pair.
SigningKey::SigningKey(const base::ed25519::Seed& seed, std::string_view name)
    : pair_(seed), public_key_text_(base::base64url_encode(pair_.public_key())) {
  const auto& key = pair_.public_key();
  key_id_ = std::string(name) + "-" +
            sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))
                .substr(0, 16);
}

base::Result<SigningKey> SigningKey::load_or_create(Database& db, std::string_view name) {
  // Drawn on each call, even when the key exists already; the insert then ignores it.
  base::ed25519::Seed fresh{};
  sys::random_bytes(fresh);
  // Two invocations may race to create it; the first insert wins and both read that one.
  Statement insert =
      LK_TRY(db.prepare("INSERT OR IGNORE INTO signing_keys (name, seed) VALUES (?, ?)"));
  LK_TRY(insert.bind(1, name).bind(2, std::span<const std::uint8_t>(fresh)).run());
  Statement select = LK_TRY(db.prepare("SELECT seed FROM signing_keys WHERE name = ?"));
  select.bind(1, name);
  if (!LK_TRY(select.step())) return base::fail("signing key " + std::string(name) + " is missing");
  const std::vector<std::uint8_t> stored = select.blob(0);
  // Checked before the copy, which would run past the end of the fixed-size seed if the blob were
  // longer.
  if (stored.size() != fresh.size()) {
    return base::fail("signing key " + std::string(name) + " in the database is damaged");
  }
  base::ed25519::Seed seed{};
  std::copy(stored.begin(), stored.end(), seed.begin());
  return SigningKey(seed, name);
}

// OpenSSL signs here, while the agent verifies with libsodium: each checks the other.
base::Result<std::string> SigningKey::sign(std::span<const std::uint8_t> message) const {
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, pair_.seed().data(), pair_.seed().size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL signs the message in one call
  // rather than in pieces. length goes in as the buffer's size and comes back as the bytes
  // written.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    return base::fail("cannot sign with the " + key_id_ + " key");
  }
  return base::base64url_encode(signature);
}

}  // namespace larkspire::devtools::dev_backend
