/*
 * Trades the registration code for a token, a device id and a module list, and sends heartbeats
 * under a token. Registration builds a request from the stored identity and the host's
 * description, applies the reply to the caller's state and saves that state last; a token already
 * present ends it before any of this.
 */
#include "agent/registration.h"

#include "collectors/system/host_identity.h"
#include "collectors/system/os_release.h"
#include "log/log.h"

namespace larkspire::agent {

namespace host = collectors::system;

base::Result<void> ensure_registered(api::ApiClient& api, const identity::StateStore& store,
                                     identity::AgentState& state,
                                     const config::AgentConfig& config) {
  if (state.agent_token) {
    return {};
  }
  // Checked after the token, so a registered host starts without the code.
  if (!config.registration_code) {
    return base::fail("LARKSPIRE_REGISTRATION_CODE is required for first activation");
  }
  model::RegistrationRequest request{
      .registration_code = *config.registration_code,
      .installation_id = state.installation_id,
      .public_key = LK_TRY(state.public_key()),
      .hostname = host::host_name().value_or("unknown-linux-device"),
      .platform = "linux",
      .operating_system = host::distribution_name().value_or("Linux"),
      .operating_system_version = host::operating_system_version(),
      .architecture = host::architecture(),
      .agent_version = std::string(kAgentVersion),
  };
  model::RegistrationResult result = LK_TRY(api.register_agent(request));
  state.agent_token = std::move(result.agent_token);
  state.device_id = result.device_id;
  // The reply replaces the old list instead of adding to it, and disabled modules are left out: A
  // on, B off, C on leaves A, C.
  state.enabled_modules.clear();
  for (model::DeviceModule& module : result.modules) {
    if (module.is_enabled) {
      state.enabled_modules.push_back(std::move(module.key));
    }
  }
  LK_TRY(store.save(state));
  log::info(log::kAgent, "agent_registered", {{"device_id", result.device_id.to_string()}});
  return {};
}

base::Result<void> send_heartbeat(api::ApiClient& api, const std::string& token) {
  return api.heartbeat(token, {.agent_version = std::string(kAgentVersion),
                               .operating_system_version = host::operating_system_version()});
}

}  // namespace larkspire::agent
