// Batteries among the power supplies under /sys/class/power_supply.
#pragma once

#include <string>

#include "base/result.h"
#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// For each supply of type "Battery" in the power-supply class: a "battery.charge_percent"
// metric when its capacity reads as a number, and always a "battery" snapshot. Fails only
// when the class directory exists but cannot be listed.
base::Result<void> collect_battery(const LinuxHost& host, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
