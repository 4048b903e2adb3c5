// Trust in update manifests: an Ed25519 signature by the operator's update key over the
// manifest's texts, and the version comparison that decides whether to report an update.
#pragma once

#include <string>
#include <string_view>

#include "base/ed25519.h"
#include "base/result.h"
#include "update/update_manifest.h"

namespace larkspire::update {

// The bytes the update key signs: version, LF, url, LF, sha256, exactly as received, with no
// trailing LF.
std::string signed_message(const UpdateManifest& manifest);

class UpdateVerifier {
 public:
  // The key text is base64url without padding of a 32-byte encoded Ed25519 point. Small-order
  // points decode and so construct; strict verification refuses them later.
  static base::Result<UpdateVerifier> create(std::string_view public_key_text);

  // Checks the signature strictly (canonical S, no small-order R or key).
  [[nodiscard]] base::Result<void> verify(const UpdateManifest& manifest) const;

  // Verifies first, then requires both versions to parse and the artifact URL to begin with
  // "https://" (whether or not the version is newer), and answers whether the manifest's
  // version is above `current_version` in the full order (build metadata included).
  [[nodiscard]] base::Result<bool> is_newer(const UpdateManifest& manifest,
                                            std::string_view current_version) const;

 private:
  explicit UpdateVerifier(const base::ed25519::PublicKey& key) : key_(key) {}

  base::ed25519::PublicKey key_;
};

}  // namespace larkspire::update
