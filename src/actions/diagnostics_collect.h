// "diagnostics.collect": a short summary of the host from a fresh system-information reading.
#pragma once

#include <string>

#include "base/free_form.h"

namespace larkspire::actions {

// Members "architecture", "hostname", "kernel_version", "operating_system" (texts, the last
// three null when unknown), "process_count", "total_memory_bytes", "uptime_seconds",
// "used_memory_bytes". Never fails. `root` is where /proc and the os-release files are read.
base::FreeForm collect_diagnostics(const std::string& root);

}  // namespace larkspire::actions
