/*
 * Decides whether a manifest signed with the update key offers a newer version. create() decodes
 * the key once; is_newer() calls verify(), which rebuilds the signed bytes with signed_message(),
 * and only then interprets the version and URL. The sha256 text is covered by the signature but
 * not parsed here.
 */
#include "update/update_verifier.h"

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
  return UpdateVerifier(
      LK_TRY(base::ed25519::decode_public_key(public_key_text, "update public key")));
}

base::Result<void> UpdateVerifier::verify(const UpdateManifest& manifest) const {
  const base::ed25519::Signature signature =
      LK_TRY(base::ed25519::decode_signature(manifest.signature, "update signature"));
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
  // Comes first, so that no text reaches the version parser before its signature has been checked.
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
