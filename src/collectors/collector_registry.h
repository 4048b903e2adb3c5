// Runs the collectors in a fixed order and keeps one collector's failure from costing the
// others their data.
#pragma once

#include <memory>
#include <vector>

#include "collectors/collector.h"
#include "model/telemetry.h"

namespace larkspire::collectors {

class CollectorRegistry {
 public:
  explicit CollectorRegistry(std::vector<std::unique_ptr<Collector>> collectors);

  // The system collector (which takes its first reading now), then the Linux collector.
  // `report_own_view`: see DiskList (false in a diagnostics run, which logs nothing extra).
  static CollectorRegistry linux(bool report_own_view = true);

  // Each collector's output in registry order. A collector that fails is logged as WARN
  // "collector_failed" with its name and the outermost error message, and whatever it
  // gathered in this call is dropped. Never fails.
  model::CollectorOutput collect(const ModuleSet& modules);

 private:
  std::vector<std::unique_ptr<Collector>> collectors_;
};

}  // namespace larkspire::collectors
