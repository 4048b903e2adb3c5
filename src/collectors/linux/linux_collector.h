// The collector named "linux": hardware and software sections that the system-information
// facility does not cover (fans, battery, GPU, services, containers, virtual machines,
// SMART, pending updates). Every pass tries every enabled source afresh, so a tool installed
// while the agent runs is used from the next pass on; only the pending-update count is
// remembered between passes, and only while the package state it came from is unchanged.
#pragma once

#include <string>
#include <string_view>

#include "collectors/collector.h"
#include "collectors/linux/section.h"
#include "collectors/linux/updates.h"

namespace larkspire::collectors::linux {

class LinuxCollector final : public Collector {
 public:
  // Reads the device classes and the package managers' files under `root` (tests pass fixture
  // trees) and runs tools through `tools`.
  explicit LinuxCollector(const std::string& root = "/", ToolRunner tools = {});

  [[nodiscard]] std::string_view name() const override { return "linux"; }

  // The enabled sections in their fixed order. Fails only when /sys/class/hwmon or
  // /sys/class/power_supply exists but cannot be listed, and then keeps nothing of the pass.
  base::Result<model::CollectorOutput> collect(const ModuleSet& modules) override;

 private:
  LinuxHost host_;
  PendingUpdates updates_;
};

}  // namespace larkspire::collectors::linux
