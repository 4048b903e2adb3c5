// The collector named "linux": hardware and software sections that the system-information
// facility does not cover (fans, battery, GPU, services, containers, virtual machines,
// SMART, pending updates). Every pass tries every enabled source afresh, so a tool installed
// while the agent runs is used from the next pass on; only the pending-update count is
// remembered between passes, and only while the package state it came from is unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/collector.h"
#include "collectors/linux/updates.h"

namespace larkspire::collectors::linux {

class LinuxCollector final : public Collector {
 public:
  // Reads the device classes under `root` (tests pass fixture trees); tools come from PATH.
  explicit LinuxCollector(const std::string& root = "/");

  [[nodiscard]] std::string_view name() const override { return "linux"; }

  // The enabled sections in their fixed order. Fails only when /sys/class/hwmon or
  // /sys/class/power_supply exists but cannot be listed, and then keeps nothing of the pass.
  base::Result<model::CollectorOutput> collect(const ModuleSet& modules) override;

  // Runs `program` (a bare name is looked up in PATH) for at most 5 seconds and returns its
  // standard output, or nothing when it is missing, cannot start, runs too long, ends by a
  // signal or with an exit code outside `accepted`, writes more than 16 MiB or writes text
  // that is not UTF-8. Nothing is logged: a failing tool only leaves its section empty.
  static std::optional<std::string> run_accepting(std::string_view program,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<int>& accepted);

  static void collect_services(model::CollectorOutput& out);
  static void collect_containers(model::CollectorOutput& out);
  static void collect_virtual_machines(model::CollectorOutput& out);
  static void collect_smart(model::CollectorOutput& out);

 private:
  std::string hwmon_dir_;
  std::string power_supply_dir_;
  PendingUpdates updates_;
};

}  // namespace larkspire::collectors::linux
