#include "collectors/linux/linux_collector.h"

namespace larkspire::collectors::linux {

base::Result<model::CollectorOutput> LinuxCollector::collect(const ModuleSet& /*modules*/) {
  return model::CollectorOutput{};
}

}  // namespace larkspire::collectors::linux
