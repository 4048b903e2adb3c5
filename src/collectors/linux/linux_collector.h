// The collector named "linux": hardware and software sections that the system-information
// facility does not cover (fans, battery, GPU, services, containers, virtual machines,
// SMART, pending updates). It holds no state.
#pragma once

#include "collectors/collector.h"

namespace larkspire::collectors::linux {

class LinuxCollector final : public Collector {
 public:
  [[nodiscard]] std::string_view name() const override { return "linux"; }

  // No section is built yet, so every module set yields an empty output.
  base::Result<model::CollectorOutput> collect(const ModuleSet& modules) override;
};

}  // namespace larkspire::collectors::linux
