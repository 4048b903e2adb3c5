#include "identity/agent_state.h"

#include <algorithm>
#include <iterator>

#include "base/base64url.h"
#include "base/json_read.h"

namespace larkspire::identity {

base::Result<base::ed25519::KeyPair> AgentState::signing_key_pair() const {
  auto decoded = base::base64url_decode(signing_key);
  if (!decoded) {
    return base::fail(
        std::move(decoded).error().context("stored agent signing key is not valid base64url"));
  }
  base::ed25519::Seed seed{};
  if (decoded->size() != seed.size()) {
    return base::fail("stored agent signing key has an invalid length");
  }
  std::copy(decoded->begin(), decoded->end(), seed.begin());
  std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
  base::ed25519::KeyPair pair(seed);
  seed.fill(0);
  return pair;
}

base::Result<std::string> AgentState::public_key() const {
  const base::ed25519::KeyPair pair = LK_TRY(signing_key_pair());
  return base::base64url_encode(pair.public_key());
}

base::Result<void> AgentState::trust_command_key(std::string_view key_id,
                                                 std::string_view public_key,
                                                 const std::optional<std::string>& pin) {
  if (pin) {
    if (public_key != *pin) {
      return base::fail("remote-action signing key does not match the configured pin");
    }
    // The pin is also how a key is rotated: it replaces whatever this id held.
    trusted_command_keys.insert_or_assign(std::string(key_id), std::string(public_key));
    return {};
  }
  const auto found = trusted_command_keys.find(std::string(key_id));
  if (found != trusted_command_keys.end()) {
    if (found->second != public_key) {
      return base::fail("trusted remote-action signing key changed unexpectedly");
    }
    return {};
  }
  if (!trusted_command_keys.empty()) {
    return base::fail(
        "unknown remote-action signing key; configure an explicit key pin for rotation");
  }
  // Trust on first use: the first pair ever seen becomes the only accepted one.
  trusted_command_keys.emplace(std::string(key_id), std::string(public_key));
  return {};
}

std::optional<ActionReceipt> AgentState::action_receipt(const base::Uuid& nonce) const {
  const auto found =
      std::find_if(action_receipts.begin(), action_receipts.end(),
                   [&](const ActionReceipt& receipt) { return receipt.result.nonce == nonce; });
  if (found == action_receipts.end()) return std::nullopt;
  return *found;
}

void AgentState::record_action_result(const base::Uuid& action_id,
                                      model::AgentActionResult result) {
  const auto is_refusal = [](const ActionReceipt& receipt) {
    return receipt.result.status == model::AgentActionResultStatus::kRejected;
  };
  const auto found = std::find_if(
      action_receipts.begin(), action_receipts.end(),
      [&](const ActionReceipt& receipt) { return receipt.result.nonce == result.nonce; });
  if (found != action_receipts.end()) {
    // Anyone can send an envelope that fails verification: a refusal never overwrites what
    // is kept for its nonce, or the record of an executed action could be erased.
    if (result.status == model::AgentActionResultStatus::kRejected) return;
    found->action_id = action_id;
    found->result = std::move(result);
    return;
  }
  const std::size_t before = action_receipts.size();
  action_receipts.push_back({action_id, std::move(result)});
  // Exactly one removal per new receipt: a list loaded above the cap keeps its length. Anyone
  // can send envelopes that fail verification, so refusals get a bounded share of a full list:
  // while more of them are kept than the share (the one just recorded included), the oldest
  // refusal leaves, whenever they arrived; anything else pushes out the oldest receipt. So a
  // flood of refusals costs at most the share's worth of executed receipts, also one that came
  // before the list filled. The receipt just appended is never the one that leaves, or a
  // refused nonce could come back valid and run.
  if (before >= kMaxActionReceipts) {
    const auto kept_end = std::prev(action_receipts.end());
    auto victim = action_receipts.begin();
    const auto refusals = static_cast<std::size_t>(
        std::count_if(action_receipts.begin(), action_receipts.end(), is_refusal));
    if (refusals > kMaxRefusalReceipts) {
      victim = std::find_if(action_receipts.begin(), kept_end, is_refusal);
    }
    action_receipts.erase(victim);
  }
}

base::Result<void> read_into(const base::JsonValue& value, ActionReceipt& out) {
  return base::ObjectReader("struct ActionReceipt")
      .required("action_id", out.action_id)
      .required("result", out.result)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, AgentState& out) {
  // Read into a fresh record so that missing members get their defaults, not old values.
  AgentState state;
  LK_TRY(base::ObjectReader("struct AgentState")
             .required("installation_id", state.installation_id)
             .required("signing_key", state.signing_key)
             .optional("agent_token", state.agent_token)
             .optional("device_id", state.device_id)
             .defaulted("enabled_modules", state.enabled_modules)
             .defaulted("next_sequence", state.next_sequence)
             .defaulted("trusted_command_keys", state.trusted_command_keys)
             .defaulted("action_receipts", state.action_receipts)
             .read(value));
  out = std::move(state);
  return {};
}

void write_json(base::JsonWriter& w, const ActionReceipt& receipt) {
  w.begin_object();
  w.key("action_id");
  w.uuid(receipt.action_id);
  w.key("result");
  model::write_json(w, receipt.result);
  w.end_object();
}

void write_json(base::JsonWriter& w, const AgentState& state) {
  w.begin_object();
  w.key("installation_id");
  w.uuid(state.installation_id);
  w.key("signing_key");
  w.string(state.signing_key);
  w.key("agent_token");
  if (state.agent_token) {
    w.string(*state.agent_token);
  } else {
    w.null();
  }
  w.key("device_id");
  if (state.device_id) {
    w.uuid(*state.device_id);
  } else {
    w.null();
  }
  w.key("enabled_modules");
  w.begin_array();
  for (const std::string& module : state.enabled_modules) w.string(module);
  w.end_array();
  w.key("next_sequence");
  w.u64(state.next_sequence);
  w.key("trusted_command_keys");
  w.begin_object();
  for (const auto& [key_id, key] : state.trusted_command_keys) {
    w.key(key_id);
    w.string(key);
  }
  w.end_object();
  w.key("action_receipts");
  w.begin_array();
  for (const ActionReceipt& receipt : state.action_receipts) write_json(w, receipt);
  w.end_array();
  w.end_object();
}

}  // namespace larkspire::identity
