// The backend's side of remote actions for tests: signed commands in their envelopes, poll
// replies, and the scripting of a test backend's remote-action endpoints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"
#include "support/ed25519_signer.h"
#include "support/test_backend.h"

namespace larkspire::support {

// One command as the backend writes it; identifiers as text so tests can make them differ.
struct CommandDraft {
  std::string action_id = "3f2a4c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  std::string nonce = "9e8d7c6b-5a49-4837-a625-140312f0e1d2";
  std::string device_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  std::string action_type = "diagnostics.collect";
  std::string parameters = "{}";       // JSON text
  std::string protocol_version = "1";  // JSON text
  base::Timestamp issued_at;
  base::Timestamp expires_at;

  // Issued now, expiring in ten minutes.
  static CommandDraft valid_now(std::string action_type = "diagnostics.collect",
                               std::string parameters = "{}");

  // {"protocol_version":..,"action_id":..,"nonce":..,"device_id":..,"action_type":..,
  //  "parameters":..,"issued_at":..,"expires_at":..}
  [[nodiscard]] std::string payload() const;
};

// {"action_id","nonce","payload","signature"} with the payload's identifiers and a signature
// over the payload bytes.
std::string signed_envelope(const CommandDraft& draft, const Ed25519Signer& signer);
// The same with the payload text and signature given as they are.
std::string envelope(std::string_view action_id, std::string_view nonce,
                     std::string_view payload_b64, std::string_view signature_b64);

// {"data":{"server_time":..,"signing_key_id":..,"signing_public_key":..,"actions":[..]}}.
std::string poll_reply(std::string_view key_id, std::string_view public_key,
                       const std::vector<std::string>& envelopes);

// {"data":{"action_id":..,"duplicate":false}}, the reply to a start or a result.
std::string action_accepted(std::string_view action_id);

inline constexpr std::string_view kRemoteActionsPath = "/api/v1/agent/remote-actions";
std::string started_path(std::string_view action_id);
std::string result_path(std::string_view action_id);

// Answers start acknowledgements and results of `action_id` with 200 and an acceptance.
void accept_action(TestBackend& backend, std::string_view action_id);

}  // namespace larkspire::support
