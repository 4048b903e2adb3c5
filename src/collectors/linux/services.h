// The systemd service list from systemctl.
#pragma once

#include <string_view>

#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The "service" snapshot from `systemctl list-units` lines: name, load, active and sub state
// from the first four white-space fields; shorter lines are skipped, the description dropped.
model::SnapshotInput service_snapshot(std::string_view output);

// Runs `systemctl list-units` for the "service" snapshot; nothing when it fails.
base::Result<void> collect_services(const LinuxHost& host, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
