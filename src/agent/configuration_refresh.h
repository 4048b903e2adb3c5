// Fetching the backend's module configuration into the agent state.
#pragma once

#include "api/api_client.h"
#include "identity/agent_state.h"
#include "identity/state_store.h"

namespace larkspire::agent {

// Replaces the enabled modules with the backend's enabled set and saves the state. Never
// fails towards the caller: problems are logged and the previous list stays in force.
void refresh_configuration(api::ApiClient& api, const identity::StateStore& store,
                           identity::AgentState& state);

}  // namespace larkspire::agent
