#include "update/update_verifier.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/base64url.h"
#include "base/semver.h"

namespace larkspire::update {

std::string signed_message(const UpdateManifest& manifest) {
  std::string message;
  message.reserve(manifest.version.size() + manifest.url.size() + manifest.sha256.size() + 2);
  message += manifest.version;
  message += '\n';
  message += manifest.url;
  message += '\n';
  message += manifest.sha256;
  return message;
}

base::Result<UpdateVerifier> UpdateVerifier::create(std::string_view public_key_text) {
  const std::vector<std::uint8_t> bytes = LK_TRY(
      base::base64url_decode(public_key_text).context("update public key is not valid base64url"));
  base::ed25519::PublicKey key{};
  if (bytes.size() != key.size()) {
    return base::fail("update public key has an invalid length");
  }
  std::ranges::copy(bytes, key.begin());
  if (!base::ed25519::decodes_to_point(key)) {
    return base::fail(base::Error("the key does not decode to a point of the Ed25519 curve")
                          .context("update public key is invalid"));
  }
  return UpdateVerifier(key);
}

base::Result<void> UpdateVerifier::verify(const UpdateManifest& manifest) const {
  const std::vector<std::uint8_t> bytes =
      LK_TRY(base::base64url_decode(manifest.signature)
                 .context("update signature is not valid base64url"));
  base::ed25519::Signature signature{};
  if (bytes.size() != signature.size()) {
    return base::fail(base::Error("an Ed25519 signature has 64 bytes, this one has " +
                                  std::to_string(bytes.size()))
                          .context("update signature has an invalid length"));
  }
  std::ranges::copy(bytes, signature.begin());
  const std::string message = signed_message(manifest);
  const auto* data = reinterpret_cast<const std::uint8_t*>(message.data());
  if (!base::ed25519::verify(key_, std::span(data, message.size()), signature)) {
    return base::fail(base::Error("the signature does not match the manifest and the update key")
                          .context("update manifest signature verification failed"));
  }
  return {};
}

base::Result<bool> UpdateVerifier::is_newer(const UpdateManifest& manifest,
                                            std::string_view current_version) const {
  LK_TRY(verify(manifest));
  const base::SemVer offered =
      LK_TRY(base::SemVer::parse(manifest.version).context("invalid update version"));
  const base::SemVer current =
      LK_TRY(base::SemVer::parse(current_version).context("invalid current agent version"));
  if (!manifest.url.starts_with("https://")) {
    return base::fail("update artifacts must be downloaded over HTTPS");
  }
  return offered > current;
}

}  // namespace larkspire::update
