#include "agent/update_check.h"

#include <optional>

#include "agent/registration.h"
#include "log/log.h"
#include "update/update_manifest.h"
#include "update/update_verifier.h"

namespace larkspire::agent {
namespace {

// The manifest when it offers a newer version, nothing when it does not.
base::Result<std::optional<update::UpdateManifest>> fetch_newer_manifest(
    api::ApiClient& api, const base::Url& manifest_url, const std::string& public_key) {
  update::UpdateManifest manifest =
      LK_TRY(api.get_public_json<update::UpdateManifest>(manifest_url));
  // Built only now, so a malformed key shows only once a manifest has arrived.
  const update::UpdateVerifier verifier = LK_TRY(update::UpdateVerifier::create(public_key));
  if (!LK_TRY(verifier.is_newer(manifest, kAgentVersion))) {
    return std::nullopt;
  }
  return manifest;
}

}  // namespace

void check_for_update(api::ApiClient& api, const config::AgentConfig& config) {
  if (!config.update_manifest_url || !config.update_public_key) {
    return;
  }
  auto newer = fetch_newer_manifest(api, *config.update_manifest_url, *config.update_public_key);
  if (!newer) {
    log::warn(log::kAgent, "agent_update_check_failed", {{"error", newer.error().message()}});
    return;
  }
  if (*newer) {
    log::info(log::kAgent, "agent_update_available",
              {{"version", (*newer)->version}, {"url", (*newer)->url}});
  }
}

}  // namespace larkspire::agent
