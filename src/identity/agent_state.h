// Everything the agent remembers across restarts, and the operations on its security state:
// the agent's own key, the trusted remote-action keys and the receipts of handled actions.
// The file itself (loading, saving) is StateStore's; nothing here writes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ed25519.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/uuid.h"
#include "model/remote_action.h"

namespace larkspire::identity {

// The stored outcome of one remote action; identified by the nonce of its result.
struct ActionReceipt {
  base::Uuid action_id;
  model::AgentActionResult result;

  friend bool operator==(const ActionReceipt&, const ActionReceipt&) = default;
};

// Receipts kept at most; recording a new nonce beyond this drops one receipt (see
// record_action_result).
inline constexpr std::size_t kMaxActionReceipts = 512;

// Of those places, refusals (status rejected) take at most this many once the list is full,
// however early they came.
inline constexpr std::size_t kMaxRefusalReceipts = 64;

// Field order is the member order of the identity file.
struct AgentState {
  base::Uuid installation_id;
  std::string signing_key;  // 32-byte Ed25519 seed as base64url without padding
  std::optional<std::string> agent_token;
  std::optional<base::Uuid> device_id;
  std::vector<std::string> enabled_modules;
  std::uint64_t next_sequence = 0;
  std::map<std::string, std::string> trusted_command_keys;  // key id -> public key text
  std::vector<ActionReceipt> action_receipts;               // oldest first

  // The key pair of the stored seed. Fails with "stored agent signing key is not valid
  // base64url" (over the decoding error) or "stored agent signing key has an invalid
  // length". (Named apart from the `signing_key` field it reads.)
  [[nodiscard]] base::Result<base::ed25519::KeyPair> signing_key_pair() const;

  // The public half as 43 characters of base64url; same errors as signing_key_pair().
  [[nodiscard]] base::Result<std::string> public_key() const;

  // Accepts the key the backend announces for remote actions, by pin or on first use, and
  // remembers it. Texts are compared byte for byte and not validated here. A refusal leaves
  // trusted_command_keys unchanged.
  base::Result<void> trust_command_key(std::string_view key_id, std::string_view public_key,
                                       const std::optional<std::string>& pin);

  // A copy of the first receipt whose result carries `nonce`.
  [[nodiscard]] std::optional<ActionReceipt> action_receipt(const base::Uuid& nonce) const;

  // Replaces the receipt of the same nonce where it stands, unless `result` is a refusal
  // (status rejected): a refusal of a known nonce is not recorded. Otherwise appends, and when
  // kMaxActionReceipts or more were kept removes one older receipt: the oldest refusal while
  // more than kMaxRefusalReceipts refusals are kept (the new one counted), else the oldest.
  void record_action_result(const base::Uuid& action_id, model::AgentActionResult result);

  friend bool operator==(const AgentState&, const AgentState&) = default;
};

// The identity-file form. Reading: installation_id and signing_key required, the optional
// members may be missing or null, the other four may be missing (defaults) but not null,
// unknown members are ignored, repeated known members fail. Writing: all eight members in
// field order, optional ones as null when absent.
base::Result<void> read_into(const base::JsonValue& value, ActionReceipt& out);
base::Result<void> read_into(const base::JsonValue& value, AgentState& out);
void write_json(base::JsonWriter& w, const ActionReceipt& receipt);
void write_json(base::JsonWriter& w, const AgentState& state);

}  // namespace larkspire::identity
