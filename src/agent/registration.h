// Enrolment with the one-time registration code, and the heartbeat of idle cycles.
#pragma once

#include <string>

#include "api/api_client.h"
#include "base/result.h"
#include "config/agent_config.h"
#include "identity/agent_state.h"
#include "identity/state_store.h"

namespace larkspire::agent {

inline constexpr std::string_view kAgentVersion = "1.0.1";

// Registers once: a state that holds a token counts as registered and nothing is sent.
// Otherwise sends the registration request, stores token, device id and the enabled modules
// (in reply order), saves the state and logs "agent_registered". Every error is returned
// unchanged; there is no retry.
base::Result<void> ensure_registered(api::ApiClient& api, const identity::StateStore& store,
                                     identity::AgentState& state,
                                     const config::AgentConfig& config);

// One heartbeat with the agent's version and the operating-system description.
base::Result<void> send_heartbeat(api::ApiClient& api, const std::string& token);

}  // namespace larkspire::agent
