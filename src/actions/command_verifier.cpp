#include "actions/command_verifier.h"

#include <chrono>
#include <vector>

#include "base/base64url.h"

namespace larkspire::actions {
namespace {

using std::chrono::seconds;

constexpr seconds kMaxClockAhead{60};
constexpr seconds kMaxValidity{3600};

}  // namespace

base::Result<CommandVerifier> CommandVerifier::create(std::string_view public_key) {
  return CommandVerifier(
      LK_TRY(base::ed25519::decode_public_key(public_key, "remote-action public key")));
}

base::Result<model::RemoteActionCommand> CommandVerifier::verify(
    const model::SignedRemoteAction& envelope, const base::Uuid& device_id,
    base::Timestamp now) const {
  const std::vector<std::uint8_t> payload =
      LK_TRY(base::base64url_decode(envelope.payload)
                 .context("remote-action payload is not valid base64url"));
  const base::ed25519::Signature signature =
      LK_TRY(base::ed25519::decode_signature(envelope.signature, "remote-action signature"));
  if (!base::ed25519::verify(verifying_key_, payload, signature)) {
    return base::fail(
        base::Error("the signature does not match the payload and the remote-action key")
            .context("remote-action signature verification failed"));
  }

  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  model::RemoteActionCommand command = LK_TRY(
      model::read_remote_action_command(text).context("signed remote-action payload is invalid"));

  if (command.protocol_version != 1) {
    return base::fail("unsupported remote-action protocol");
  }
  if (command.action_id != envelope.action_id || command.nonce != envelope.nonce) {
    return base::fail("signed remote-action identity does not match its envelope");
  }
  if (command.device_id != device_id) {
    return base::fail("remote action targets a different device");
  }
  if (command.expires_at <= now) {
    return base::fail("remote action has expired");
  }
  // A limit beyond the representable range would be a broken clock; refuse rather than
  // compare against a wrapped value.
  if (now > base::Timestamp::max() - kMaxClockAhead ||
      command.issued_at > now + kMaxClockAhead) {
    return base::fail("remote action was issued too far in the future");
  }
  // Compared without subtracting, since timestamps far apart differ by more than 64 bits of
  // nanoseconds hold (and 32-bit targets have no wider integer): near the end of the range,
  // any window is shorter than the limit.
  const bool too_long = command.issued_at <= base::Timestamp::max() - kMaxValidity &&
                        command.expires_at > command.issued_at + kMaxValidity;
  if (command.expires_at <= command.issued_at || too_long) {
    return base::fail("remote-action validity window is invalid");
  }
  return command;
}

}  // namespace larkspire::actions
