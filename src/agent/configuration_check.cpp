/*
 * Walks through the steps of a start and builds a report of what it finds. The settings must load
 * first, since everything after depends on them; then come the running agent, the saved state and
 * the API client. From the moment the settings are known, the report is written even when a later
 * step fails, so the user sees the values behind the error. The last step decides between a
 * diagnostics run, an existing registration, a new one, or no way to start.
 */
#include "agent/configuration_check.h"

#include <chrono>
#include <optional>

#include "agent/entry.h"
#include "api/api_client.h"
#include "config/redacted_url.h"
#include "config/unknown_settings.h"
#include "identity/state_lock.h"
#include "identity/state_store.h"
#include "log/log.h"
#include "sys/write_all.h"

namespace larkspire::agent {
namespace {

std::string line(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\n";
}

// Shows only whether a value is present; even its length stays out of the report.
std::string secret(const std::optional<std::string>& value) {
  return value ? "set (not shown)" : "not set";
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Both URLs go through redaction because they may hold a user and password. A setting added here
// that holds a secret must use secret() instead of line() with its value.
std::string settings_text(const config::AgentConfig& config) {
  const auto& manifest = config.update_manifest_url;
  return line("LARKSPIRE_BACKEND_URL", config::redacted_url(config.backend_url)) +
         line("LARKSPIRE_STATE_DIR", config.state_dir.string()) +
         line("LARKSPIRE_COLLECTION_INTERVAL_SECONDS",
              std::to_string(config.collection_interval.count())) +
         line("LARKSPIRE_REQUEST_TIMEOUT_SECONDS", std::to_string(config.request_timeout.count())) +
         line("LARKSPIRE_UPDATE_MANIFEST_URL",
              manifest ? config::redacted_url(*manifest) : "not set") +
         line("LARKSPIRE_REGISTRATION_CODE", secret(config.registration_code)) +
         line("LARKSPIRE_CONFIGURATION_REFRESH_CYCLES",
              std::to_string(config.configuration_refresh_cycles)) +
         line("LARKSPIRE_REMOTE_ACTION_POLL_CYCLES",
              std::to_string(config.remote_action_poll_cycles)) +
         line("LARKSPIRE_UPDATE_CHECK_CYCLES", std::to_string(config.update_check_cycles)) +
         line("LARKSPIRE_BUFFER_MAX_FILES", std::to_string(config.buffer_max_files)) +
         line("LARKSPIRE_USE_SYSTEM_PROXY", flag(config.use_system_proxy)) +
         line("LARKSPIRE_DIAGNOSTICS", flag(config.diagnostics)) +
         line("LARKSPIRE_UPDATE_PUBLIC_KEY", secret(config.update_public_key)) +
         line("LARKSPIRE_COMMAND_PUBLIC_KEY", secret(config.command_public_key));
}

int run_configuration_check() {
  log::initialize_logging();
  config::warn_unknown_settings();
  const auto config = config::AgentConfig::from_env();
  // There are no settings to report yet, so only the error is printed.
  if (!config) {
    print_fatal_error(config.error());
    return kExitConfiguration;
  }
  std::string report = settings_text(*config);
  // Holds the report by reference, so lines added after this point are printed too. The result of
  // the write is ignored because the status is 1 either way.
  const auto fail = [&report](const base::Error& error) {
    sys::write_all(1, report);
    print_fatal_error(error);
    return 1;
  };
  const auto running = identity::running_agent(config->state_dir);
  if (!running) return fail(running.error());
  // Only adds a line; the status is left alone. A pid that is not positive is shown as "unknown".
  if (*running) {
    const std::int64_t pid = **running;
    report += "an agent is running with state directory " + config->state_dir.string() + " (pid " +
              (pid > 0 ? std::to_string(pid) : std::string("unknown")) + ")\n";
  }
  const auto state = identity::StateStore(config->state_dir).load_existing();
  if (!state) return fail(state.error());
  // Built as a start builds it; it sends nothing until asked to.
  const auto api =
      api::ApiClient::create(config->backend_url, config::clamp_seconds(config->request_timeout),
                             config->use_system_proxy);
  if (!api) return fail(api.error());

  int status = 0;
  // The order matters. Diagnostics comes first because it needs no registration, and a saved token
  // comes before the code, so a host that has both is reported as registered.
  if (config->diagnostics) {
    report += "diagnostics run: one collection pass, then exit; nothing is registered or sent\n";
  } else if (*state && (*state)->agent_token) {
    const auto& device = (*state)->device_id;
    report += "registered as device " + (device ? device->to_string() : "unknown") + "\n";
  } else if (config->registration_code) {
    report += "will register with the code in LARKSPIRE_REGISTRATION_CODE\n";
  } else {
    report += "not registered and no code: a start fails\n";
    // Does not return early: the report must still be written below.
    status = kExitConfiguration;
  }
  // A report that could not be written gives 1, even where the status would have been 78.
  return sys::write_all(1, report) ? status : 1;
}

}  // namespace larkspire::agent
