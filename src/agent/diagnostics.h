// The diagnostics run: one collection pass with every module key, summarised in a single
// log event; nothing is registered, buffered or sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "collectors/collector_registry.h"

namespace larkspire::agent {

// Collects once with every module key and logs INFO "agent_diagnostics_completed" with os,
// architecture, metrics and snapshots. The OS description comes from the os-release files
// under `root`. Cannot fail; the collected data is dropped.
void run_diagnostics(collectors::CollectorRegistry& registry, std::string_view root = "/");

// The debug form of an optional text: Some("...") with the text escaped (\" \\ \n \r \t
// \0, other control characters as \u{hex}), or None.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace larkspire::agent
