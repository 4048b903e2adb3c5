/*
 * Joins the readers of system, disk, interface and sensor figures into one pass. collect renews
 * all of them first and then turns the readings of the enabled modules into metrics or a snapshot,
 * in an order fixed by the code. Because disabled modules are renewed too, a module switched on
 * later reports usage since the last pass and not over the whole gap.
 */
#include "collectors/system/system_collector.h"

#include "collectors/system/process_snapshot.h"
#include "collectors/system/system_sections.h"

namespace larkspire::collectors::system {

SystemCollector::SystemCollector(const std::string& root, bool report_own_view)
    : system_(root),
      disks_(root, sys::fs_stats, kSizeQueryDeadline, report_own_view),
      interfaces_(root),
      sensors_(root) {}

base::Result<model::CollectorOutput> SystemCollector::collect(const ModuleSet& modules) {
  system_.refresh();
  disks_.refresh();
  interfaces_.refresh();
  sensors_.refresh();

  model::CollectorOutput out;
  // This return has to come after the refreshes, so that an empty set still moves the reference
  // readings forward.
  if (modules.empty()) return out;
  if (is_enabled(modules, kSystemCpu)) {
    append_cpu_metrics(system_.global_cpu_usage(), system_.core_usages(), out);
  }
  if (is_enabled(modules, kSystemMemory)) append_memory_metrics(system_.memory(), out);
  if (is_enabled(modules, kStorageFilesystems)) append_storage_metrics(disks_.disks(), out);
  if (is_enabled(modules, kNetworkInterfaces)) {
    append_network_metrics(interfaces_.interfaces(), out);
  }
  if (is_enabled(modules, kHardwareTemperatures)) {
    append_temperature_metrics(sensors_.sensors(), out);
  }
  if (is_enabled(modules, kSystemProcesses)) out.snapshots.push_back(collect_processes());
  if (is_enabled(modules, kSystemUptime)) append_uptime_metric(system_.uptime_seconds(), out);
  return out;
}

model::SnapshotInput SystemCollector::collect_processes() {
  // The pointers lead into the process table, whose next refresh may erase entries, so they are
  // collected anew for each snapshot.
  process_order_.clear();
  system_.processes().for_each(
      [this](const Process& process) { process_order_.push_back(&process); });
  return process_snapshot(process_order_);
}

}  // namespace larkspire::collectors::system
