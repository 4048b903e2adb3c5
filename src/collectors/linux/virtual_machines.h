// The libvirt domain list from virsh.
#pragma once

#include <string_view>

#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The "virtual_machine" snapshot from `virsh list --name` lines, blank lines skipped.
model::SnapshotInput virtual_machine_snapshot(std::string_view output);

// Runs `virsh list` for the "virtual_machine" snapshot; nothing when it fails.
base::Result<void> collect_virtual_machines(const LinuxHost& host,
                                            model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
