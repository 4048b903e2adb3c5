// The periodic update check: report a newer agent release that a signed manifest offers.
#pragma once

#include "api/api_client.h"
#include "config/agent_config.h"

namespace larkspire::agent {

// Does nothing unless both the manifest URL and the update key are configured. Otherwise
// fetches the manifest without token, verifies it against the key and logs
// "agent_update_available" when it offers a version above the agent's own. Never fails
// towards the caller: any failure is one "agent_update_check_failed" event and never counts
// against the backend.
void check_for_update(api::ApiClient& api, const config::AgentConfig& config);

}  // namespace larkspire::agent
