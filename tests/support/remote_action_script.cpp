/*
 * Builds the JSON of remote actions by joining strings, so tests control every byte, and scripts a
 * TestBackend to accept them. A CommandDraft renders its payload, signed_envelope() signs and
 * encodes that text, and poll_reply() wraps finished envelopes into the answer to a poll.
 */
#include "support/remote_action_script.h"

#include <chrono>

#include "base/base64url.h"
#include "sys/clock.h"

namespace larkspire::support {
namespace {

// Escapes nothing: text holding a quote or backslash would break the surrounding JSON.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

CommandDraft CommandDraft::valid_now(std::string action_type, std::string parameters) {
  CommandDraft draft;
  draft.action_type = std::move(action_type);
  draft.parameters = std::move(parameters);
  draft.issued_at = sys::now_utc();
  // Derived from issued_at rather than a second clock reading, so the lifetime is exactly ten
  // minutes.
  draft.expires_at = draft.issued_at + std::chrono::minutes(10);
  return draft;
}

std::string CommandDraft::payload() const {
  // protocol_version and parameters go in without quotes, so "1" becomes the number 1 and "{}" an
  // object.
  return "{\"protocol_version\":" + protocol_version + ",\"action_id\":" + in_quotes(action_id) +
         ",\"nonce\":" + in_quotes(nonce) + ",\"device_id\":" + in_quotes(device_id) +
         ",\"action_type\":" + in_quotes(action_type) + ",\"parameters\":" + parameters +
         ",\"issued_at\":" + in_quotes(base::format_rfc3339(issued_at)) +
         ",\"expires_at\":" + in_quotes(base::format_rfc3339(expires_at)) + "}";
}

std::string envelope(std::string_view action_id, std::string_view nonce,
                     std::string_view payload_b64, std::string_view signature_b64) {
  return "{\"action_id\":" + in_quotes(action_id) + ",\"nonce\":" + in_quotes(nonce) +
         ",\"payload\":" + in_quotes(payload_b64) + ",\"signature\":" + in_quotes(signature_b64) +
         "}";
}

std::string signed_envelope(const CommandDraft& draft, const Ed25519Signer& signer) {
  // Rendered once, so the signature covers the very bytes that get encoded; it is made over the
  // JSON text, not over its base64url form.
  const std::string payload = draft.payload();
  const std::string payload_b64 = base::base64url_encode(
      {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  return envelope(draft.action_id, draft.nonce, payload_b64, signer.sign_text(payload));
}

std::string poll_reply(std::string_view key_id, std::string_view public_key,
                       const std::vector<std::string>& envelopes) {
  std::string actions;
  for (const std::string& e : envelopes) {
    // No comma before the first entry; an empty list gives "actions":[].
    if (!actions.empty()) actions += ",";
    actions += e;
  }
  return "{\"data\":{\"server_time\":" + in_quotes(base::format_rfc3339(sys::now_utc())) +
         ",\"signing_key_id\":" + in_quotes(key_id) +
         ",\"signing_public_key\":" + in_quotes(public_key) + ",\"actions\":[" + actions + "]}}";
}

std::string action_accepted(std::string_view action_id) {
  return "{\"data\":{\"action_id\":" + in_quotes(action_id) + ",\"duplicate\":false}}";
}

std::string started_path(std::string_view action_id) {
  return std::string(kRemoteActionsPath) + "/" + std::string(action_id) + "/started";
}

std::string result_path(std::string_view action_id) {
  return std::string(kRemoteActionsPath) + "/" + std::string(action_id) + "/result";
}

void accept_action(TestBackend& backend, std::string_view action_id) {
  // Defaults are not used up, so a repeated start or result gets the same acceptance.
  backend.set_default("POST", started_path(action_id),
                      ScriptedResponse(200, action_accepted(action_id)));
  backend.set_default("POST", result_path(action_id),
                      ScriptedResponse(200, action_accepted(action_id)));
}

}  // namespace larkspire::support
