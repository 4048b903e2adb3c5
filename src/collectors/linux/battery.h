// Batteries among the power supplies under /sys/class/power_supply.
#pragma once

#include <string>

#include "base/result.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// For each supply of type "Battery" in `power_supply_dir`: a "battery.charge_percent" metric
// when its capacity reads as a number, and always a "battery" snapshot. Fails only when
// `power_supply_dir` exists but cannot be listed.
base::Result<void> collect_battery(const std::string& power_supply_dir,
                                   model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
