// The container list from docker.
#pragma once

#include <string_view>

#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The "container" snapshot from `docker ps` JSON lines: every line that parses as JSON, of
// any kind, kept as parsed; the others skipped.
model::SnapshotInput container_snapshot(std::string_view output);

// Runs `docker ps` for the "container" snapshot; nothing when it fails.
base::Result<void> collect_containers(const LinuxHost& host, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
