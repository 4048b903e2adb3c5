/*
 * Asks the backend for the module configuration and stores the enabled set in the agent state, in
 * memory first and then on disk. Without a token it returns silently, since the request needs one.
 */
#include "agent/configuration_refresh.h"

#include "log/log.h"

namespace larkspire::agent {

void refresh_configuration(api::ApiClient& api, const identity::StateStore& store,
                           identity::AgentState& state) {
  if (!state.agent_token) {
    return;
  }
  auto configuration = api.configuration(*state.agent_token);
  if (!configuration) {
    log::error(log::kAgent, "agent_configuration_refresh_failed",
               {{"error", configuration.error().message()}});
    return;
  }
  // Going through a set gives the saved list a sorted order without duplicates.
  const std::set<std::string> enabled = configuration->enabled_modules();
  state.enabled_modules.assign(enabled.begin(), enabled.end());
  if (auto saved = store.save(state); !saved) {
    log::warn(log::kAgent, "configuration_state_save_failed", {{"error", saved.error().message()}});
    return;
  }
  log::info(log::kAgent, "agent_configuration_updated", {{"modules", state.enabled_modules.size()}});
}

}  // namespace larkspire::agent
