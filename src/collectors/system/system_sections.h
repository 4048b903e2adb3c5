// The metric sections of the system collector, each turning readings into metrics in the
// order the catalogue gives.
#pragma once

#include <cstdint>
#include <vector>

#include "collectors/system/disk_list.h"
#include "collectors/system/interface_list.h"
#include "collectors/system/meminfo.h"
#include "collectors/system/sensor_list.h"
#include "model/telemetry.h"

namespace larkspire::collectors::system {

// "cpu.utilization_percent", then one "cpu.core_utilization_percent" per processor
// labelled "core" = its position.
void append_cpu_metrics(float global_usage, const std::vector<float>& core_usages,
                        model::CollectorOutput& out);
void append_memory_metrics(const MemoryReading& memory, model::CollectorOutput& out);
void append_storage_metrics(const std::vector<Disk>& disks, model::CollectorOutput& out);
void append_network_metrics(const std::vector<NetworkInterface>& interfaces,
                            model::CollectorOutput& out);
// Sensors without a reading are skipped.
void append_temperature_metrics(const std::vector<Sensor>& sensors, model::CollectorOutput& out);
void append_uptime_metric(std::uint64_t uptime_seconds, model::CollectorOutput& out);

}  // namespace larkspire::collectors::system
