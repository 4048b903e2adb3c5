#include "collectors/collector_registry.h"

#include "collectors/linux/linux_collector.h"
#include "collectors/system/system_collector.h"
#include "log/log.h"

namespace larkspire::collectors {

CollectorRegistry::CollectorRegistry(std::vector<std::unique_ptr<Collector>> collectors)
    : collectors_(std::move(collectors)) {}

CollectorRegistry CollectorRegistry::linux(bool report_own_view) {
  std::vector<std::unique_ptr<Collector>> collectors;
  collectors.push_back(std::make_unique<system::SystemCollector>("/", report_own_view));
  collectors.push_back(std::make_unique<linux::LinuxCollector>());
  return CollectorRegistry(std::move(collectors));
}

model::CollectorOutput CollectorRegistry::collect(const ModuleSet& modules) {
  model::CollectorOutput output;
  for (const auto& collector : collectors_) {
    auto result = collector->collect(modules);
    if (result) {
      output.append(std::move(*result));
      continue;
    }
    log::warn(log::kCollectors, "collector_failed",
              {{"collector", collector->name()}, {"error", result.error().message()}});
  }
  return output;
}

}  // namespace larkspire::collectors
