// The libvirt domain list (LinuxCollector::collect_virtual_machines runs the tool).
#pragma once

#include <string_view>

#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The "virtual_machine" snapshot from `virsh list --name` lines, blank lines skipped.
model::SnapshotInput virtual_machine_snapshot(std::string_view output);

}  // namespace larkspire::collectors::linux
