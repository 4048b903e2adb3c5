#include "collectors/linux/linux_collector.h"

#include "collectors/linux/battery.h"
#include "collectors/linux/fans.h"
#include "collectors/linux/gpu.h"
#include "collectors/system/rooted_path.h"

namespace larkspire::collectors::linux {

LinuxCollector::LinuxCollector(const std::string& root)
    : hwmon_dir_(system::under_root(root, "/sys/class/hwmon")),
      power_supply_dir_(system::under_root(root, "/sys/class/power_supply")),
      updates_(root) {}

base::Result<model::CollectorOutput> LinuxCollector::collect(const ModuleSet& modules) {
  model::CollectorOutput out;
  if (modules.empty()) return out;
  if (is_enabled(modules, kHardwareFans)) LK_TRY(collect_fans(hwmon_dir_, out));
  if (is_enabled(modules, kHardwareBattery)) LK_TRY(collect_battery(power_supply_dir_, out));
  if (is_enabled(modules, kHardwareGpu)) collect_gpu(out);
  if (is_enabled(modules, kSystemServices)) collect_services(out);
  if (is_enabled(modules, kVirtualizationContainers)) collect_containers(out);
  if (is_enabled(modules, kVirtualizationVirtualMachines)) collect_virtual_machines(out);
  if (is_enabled(modules, kStorageSmart)) collect_smart(out);
  if (is_enabled(modules, kSystemUpdates)) updates_.collect(PendingUpdates::Clock::now(), out);
  return out;
}

}  // namespace larkspire::collectors::linux
