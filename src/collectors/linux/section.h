// The one shape of a Linux section: a free function over what the host offers, appending what
// it found to the pass's output. A section over a /sys device class fails only when the class
// exists but cannot be listed (the collector then keeps nothing of the pass); a section over a
// tool never fails, as a tool that is missing or fails only leaves its section empty.
// The pending-update count runs its tools the same way but remembers its last outcome between
// passes, so the collector holds it (updates.h) and calls it after the stateless sections.
#pragma once

#include <string>

#include "base/result.h"
#include "collectors/linux/tool_runner.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// Where the sections read the host: the device classes under the collector's root, and the
// tools through the runner.
struct LinuxHost {
  std::string hwmon_dir = "/sys/class/hwmon";
  std::string power_supply_dir = "/sys/class/power_supply";
  ToolRunner tools;
};

using Section = base::Result<void> (*)(const LinuxHost& host, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
