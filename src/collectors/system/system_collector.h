// The collector named "system": processors, memory, file-system space, interface counters,
// temperatures, the busiest processes and the uptime, all through the system-information
// facility. Created once per registry, since usage figures are rates between passes.
#pragma once

#include <string>
#include <vector>

#include "collectors/collector.h"
#include "collectors/system/disk_list.h"
#include "collectors/system/interface_list.h"
#include "collectors/system/sensor_list.h"
#include "collectors/system/system_info.h"

namespace larkspire::collectors::system {

class SystemCollector final : public Collector {
 public:
  // Takes a complete first reading under `root` (tests pass fixture trees).
  // `report_own_view`: see DiskList.
  explicit SystemCollector(const std::string& root = "/", bool report_own_view = true);

  [[nodiscard]] std::string_view name() const override { return "system"; }

  // Renews every reading, whatever `modules` holds, then runs the enabled sections.
  // Never fails.
  base::Result<model::CollectorOutput> collect(const ModuleSet& modules) override;

  // The "process" snapshot of the current reading.
  model::SnapshotInput collect_processes();

 private:
  SystemInfo system_;
  DiskList disks_;
  InterfaceList interfaces_;
  SensorList sensors_;
  std::vector<const Process*> process_order_;  // reused by every snapshot
};

}  // namespace larkspire::collectors::system
