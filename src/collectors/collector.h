// The collector contract: a fixed short name, and one pass over the enabled sections.
#pragma once

#include <string_view>

#include "base/result.h"
#include "collectors/module_keys.h"
#include "model/telemetry.h"

namespace larkspire::collectors {

class Collector {
 public:
  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  virtual ~Collector() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;

  // Runs the sections whose module key is in `modules`. May keep state between calls (the
  // system collector's usage figures need the previous reading).
  virtual base::Result<model::CollectorOutput> collect(const ModuleSet& modules) = 0;
};

}  // namespace larkspire::collectors
