// Decoding the text forms of Ed25519 keys and signatures (declared in base/ed25519.h).
#include <algorithm>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/ed25519.h"

namespace larkspire::base::ed25519 {
namespace {

// Shared by keys and signatures: N is both the size of the result and the exact length demanded,
// so 43 characters suit a key and 86 a signature.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_bytes(std::string_view text, std::string_view what,
                                                 std::string_view subject) {
  const std::vector<std::uint8_t> bytes = LK_TRY(
      base64url_decode(text).context(std::string(subject) + " is not valid base64url"));
  std::array<std::uint8_t, N> fixed{};
  // This must come before the copy, which writes all of `bytes` into the fixed array without
  // checking its bounds.
  if (bytes.size() != N) {
    return fail(Error("an Ed25519 " + std::string(what) + " has " + std::to_string(N) +
                      " bytes, this one has " + std::to_string(bytes.size()))
                    .context(std::string(subject) + " has an invalid length"));
  }
  std::ranges::copy(bytes, fixed.begin());
  return fixed;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view text, std::string_view subject) {
  const PublicKey key = LK_TRY(decode_bytes<32>(text, "public key", subject));
  // The right length is not enough for a key: its 32 bytes may still name no point of the curve.
  if (!decodes_to_point(key)) {
    return fail(Error("the key does not decode to a point of the Ed25519 curve")
                    .context(std::string(subject) + " is invalid"));
  }
  return key;
}

// Only encoding and length are checked here; whether the signature matches anything is left to
// verify().
Result<Signature> decode_signature(std::string_view text, std::string_view subject) {
  return decode_bytes<64>(text, "signature", subject);
}

}  // namespace larkspire::base::ed25519
