/*
 * Fetches a batch of signed commands and sends each down one of three paths: refused when
 * verification fails, answered from a receipt when its nonce is known, otherwise executed. A Poll
 * object lends these paths the same API, store and state and gathers the follow-up handed back to
 * the caller. The batch's key has to be accepted by the state before the verifier is built from
 * it.
 */
#include "agent/remote_actions.h"

#include <algorithm>
#include <cstddef>

#include "actions/action_results.h"
#include "actions/command_verifier.h"
#include "actions/execute.h"
#include "log/log.h"
#include "sys/clock.h"

namespace larkspire::agent {
namespace {

using actions::ActionFollowUp;

constexpr std::uint32_t kPollLimit = 10;
constexpr std::string_view kVerificationFailedCode = "COMMAND_VERIFICATION_FAILED";

// Holds references apart from the follow-up, so it must not outlive the call that builds it.
struct Poll {
  api::ApiClient& api;
  const identity::StateStore& store;
  identity::AgentState& state;
  const std::string& token;
  const actions::ActionSettings& settings;
  ActionFollowUp follow_up = ActionFollowUp::kNone;

  // Works from the envelope because no verified command exists. The follow-up stays untouched, and
  // a completed refusal counts as success, so the loop goes on to the next envelope.
  base::Result<void> refuse(const model::SignedRemoteAction& envelope, const base::Error& error) {
    model::AgentActionResult result =
        actions::rejected(envelope.nonce, kVerificationFailedCode, error.message());
    state.record_action_result(envelope.action_id, result);
    LK_TRY(store.save(state));
    LK_TRY(api.remote_action_result(token, envelope.action_id, result));
    log::warn(log::kAgent, "remote_action_rejected",
              {{"action_id", envelope.action_id.to_string()}, {"error", error.message()}});
    return {};
  }

  base::Result<void> replay(const identity::ActionReceipt& receipt,
                            const model::RemoteActionCommand& command) {
    LK_TRY(api.remote_action_result(token, receipt.action_id, receipt.result));
    // Derived again from the action type: when run() fails to report a result it returns before
    // combining, and this is where that action's restart or refresh still takes effect.
    follow_up = actions::combine(follow_up, actions::follow_up_of(command.action_type));
    log::info(log::kAgent, "remote_action_result_replayed",
              {{"action_id", receipt.action_id.to_string()}});
    return {};
  }

  base::Result<void> run(const model::RemoteActionCommand& command) {
    // Announced before execution: if this call fails, nothing has run and no receipt exists, so a
    // later delivery can still run the action.
    LK_TRY(api.remote_action_started(token, command.action_id, {.nonce = command.nonce}));
    actions::ActionOutcome outcome = actions::execute(command, settings);
    state.record_action_result(command.action_id, outcome.result);
    LK_TRY(store.save(state));
    LK_TRY(api.remote_action_result(token, command.action_id, outcome.result));
    follow_up = actions::combine(follow_up, outcome.follow_up);
    log::info(log::kAgent, "remote_action_completed",
              {{"action_id", command.action_id.to_string()},
               {"status", model::debug_name(outcome.result.status)}});
    return {};
  }
};

}  // namespace

base::Result<ActionFollowUp> process_remote_actions(api::ApiClient& api,
                                                    const config::AgentConfig& config,
                                                    const identity::StateStore& store,
                                                    identity::AgentState& state,
                                                    const std::string& token,
                                                    const actions::ActionSettings& settings) {
  if (!state.device_id) {
    return base::fail("registered agent has no device id");
  }
  const base::Uuid device_id = *state.device_id;
  const model::AgentRemoteActionBatch batch = LK_TRY(api.remote_actions(token, kPollLimit));
  LK_TRY(state.trust_command_key(batch.signing_key_id, batch.signing_public_key,
                                 config.command_public_key));
  LK_TRY(store.save(state));
  const actions::CommandVerifier verifier =
      LK_TRY(actions::CommandVerifier::create(batch.signing_public_key));

  Poll poll{api, store, state, token, settings};
  // A reply longer than asked for is not worked through in one poll: each envelope costs a
  // verification, a save and a report. The rest stay pending and come again with a later poll.
  const std::size_t count = std::min<std::size_t>(batch.actions.size(), kPollLimit);
  // With 25 envelopes the count is 10 and indexes 0 to 9 are handled; with 3 it is 3.
  for (std::size_t i = 0; i < count; ++i) {
    const model::SignedRemoteAction& envelope = batch.actions[i];
    // The time is read for each envelope, since an earlier action may have taken long.
    auto command = verifier.verify(envelope, device_id, sys::now_utc());
    if (!command) {
      LK_TRY(poll.refuse(envelope, command.error()));
      continue;
    }
    // Looked up only after verification, so an envelope that fails the check never causes a
    // replay.
    if (const auto receipt = state.action_receipt(command->nonce)) {
      LK_TRY(poll.replay(*receipt, *command));
      continue;
    }
    LK_TRY(poll.run(*command));
  }
  return poll.follow_up;
}

}  // namespace larkspire::agent
