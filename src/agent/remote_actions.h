// One remote-action poll: fetch, trust the announced key, verify, then refuse, replay or run
// each action and report every outcome.
#pragma once

#include <string>

#include "actions/action_outcome.h"
#include "actions/action_settings.h"
#include "api/api_client.h"
#include "base/result.h"
#include "config/agent_config.h"
#include "identity/agent_state.h"
#include "identity/state_store.h"

namespace larkspire::agent {

// Handles the actions of one poll in the order listed. Every result is recorded and saved
// before it is reported, so an action delivered again is answered from its receipt and never
// runs twice. Returns the strongest follow-up of the executed and replayed actions; any
// failure ends the poll at once, keeping what was recorded so far.
base::Result<actions::ActionFollowUp> process_remote_actions(
    api::ApiClient& api, const config::AgentConfig& config, const identity::StateStore& store,
    identity::AgentState& state, const std::string& token,
    const actions::ActionSettings& settings = {});

}  // namespace larkspire::agent
