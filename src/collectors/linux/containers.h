// The container list (LinuxCollector::collect_containers runs the tool).
#pragma once

#include <string_view>

#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The "container" snapshot from `docker ps` JSON lines: every line that parses as JSON, of
// any kind, kept as parsed; the others skipped.
model::SnapshotInput container_snapshot(std::string_view output);

}  // namespace larkspire::collectors::linux
