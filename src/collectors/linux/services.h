// The systemd service list (LinuxCollector::collect_services runs the tool).
#pragma once

#include <string_view>

#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The "service" snapshot from `systemctl list-units` lines: name, load, active and sub state
// from the first four white-space fields; shorter lines are skipped, the description dropped.
model::SnapshotInput service_snapshot(std::string_view output);

}  // namespace larkspire::collectors::linux
