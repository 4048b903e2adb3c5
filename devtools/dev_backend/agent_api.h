// The agent-facing HTTP API under /api/v1 and the update manifest path.
#pragma once

#include <httplib.h>

#include <string_view>

#include "dev_backend/backend.h"

namespace larkspire::devtools::dev_backend {

inline constexpr std::string_view kApiPath = "/api/v1";
inline constexpr std::string_view kManifestPath = "/updates/manifest.json";

void install_agent_api(httplib::Server& server, Backend& backend);

}  // namespace larkspire::devtools::dev_backend
