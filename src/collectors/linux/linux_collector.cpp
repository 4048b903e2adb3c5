/*
 * Runs the enabled Linux sections one after another into a single output. collect walks kSections,
 * which pairs a module key with its function, and then asks updates_ for the pending-update count.
 * The sections share host_, whose tool runner is told of the new pass before the first of them
 * runs.
 */
#include "collectors/linux/linux_collector.h"

#include <array>
#include <utility>

#include "collectors/linux/battery.h"
#include "collectors/linux/containers.h"
#include "collectors/linux/fans.h"
#include "collectors/linux/gpu.h"
#include "collectors/linux/services.h"
#include "collectors/linux/smart.h"
#include "collectors/linux/virtual_machines.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::linux {
namespace {

struct KeyedSection {
  std::string_view key;
  Section collect;
};

// In output order; the pending-update count, which keeps state, comes after them.
constexpr std::array kSections = {
    KeyedSection{kHardwareFans, collect_fans},
    KeyedSection{kHardwareBattery, collect_battery},
    KeyedSection{kHardwareGpu, collect_gpu},
    KeyedSection{kSystemServices, collect_services},
    KeyedSection{kVirtualizationContainers, collect_containers},
    KeyedSection{kVirtualizationVirtualMachines, collect_virtual_machines},
    KeyedSection{kStorageSmart, collect_smart},
};

}  // namespace

LinuxCollector::LinuxCollector(const std::string& root, ToolRunner tools)
    : host_{.hwmon_dir = sys::under_root(root, "/sys/class/hwmon"),
            .power_supply_dir = sys::under_root(root, "/sys/class/power_supply"),
            .tools = std::move(tools)},
      updates_(root) {}

base::Result<model::CollectorOutput> LinuxCollector::collect(const ModuleSet& modules) {
  model::CollectorOutput out;
  // Leaves before begin_pass, so a call without enabled modules does not count as a pass for the
  // tool runner.
  if (modules.empty()) return out;
  // One reading of the clock serves both the tool runner and the update count, so they agree on
  // when this pass happened.
  const auto now = ToolBackoff::Clock::now();
  host_.tools.begin_pass(now);
  for (const KeyedSection& section : kSections) {
    if (is_enabled(modules, section.key)) LK_TRY(section.collect(host_, out));
  }
  if (is_enabled(modules, kSystemUpdates)) {
    updates_.collect(host_.tools, now, out);
  }
  return out;
}

}  // namespace larkspire::collectors::linux
