// Proof that a remote action was signed by the backend's remote-action key and is meant for
// this device now; nothing runs that has not passed through verify().
#pragma once

#include <string_view>

#include "base/ed25519.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "model/remote_action.h"

namespace larkspire::actions {

class CommandVerifier {
 public:
  // The key as base64url without padding. Fails with "remote-action public key is not valid
  // base64url", "... has an invalid length" or "... is invalid" (not a point encoding; a
  // point of small order is accepted here and refused by every verification).
  static base::Result<CommandVerifier> create(std::string_view public_key);

  // The signed command of `envelope` when every check passes, in this order: payload and
  // signature encodings, signature length, strict signature verification, the command's JSON,
  // protocol version 1, envelope identity, device, expiry, issue time at most 60 s ahead,
  // and a validity window of more than 0 and at most 3600 s. The first failing check decides
  // the error.
  [[nodiscard]] base::Result<model::RemoteActionCommand> verify(
      const model::SignedRemoteAction& envelope, const base::Uuid& device_id,
      base::Timestamp now) const;

 private:
  explicit CommandVerifier(const base::ed25519::PublicKey& key) : verifying_key_(key) {}

  base::ed25519::PublicKey verifying_key_;
};

}  // namespace larkspire::actions
