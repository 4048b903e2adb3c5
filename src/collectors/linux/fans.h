// Fan speeds from the hardware-monitoring chips under /sys/class/hwmon.
#pragma once

#include <string>

#include "base/result.h"
#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// One "fan.speed_rpm" metric per readable fan*_input file of each chip in the hwmon class,
// labelled with the chip name ("unknown" without a readable name file) and the file name.
// Fails only when the class directory exists but cannot be listed.
base::Result<void> collect_fans(const LinuxHost& host, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
