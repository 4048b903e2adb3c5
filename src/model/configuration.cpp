/*
 * Reads the module configuration from JSON and reduces its module list to the keys that are
 * switched on.
 */
#include "model/configuration.h"

#include "base/json_read.h"

namespace larkspire::model {

std::set<std::string> AgentConfiguration::enabled_modules() const {
  // The set keeps a key once, however often the list repeats it.
  std::set<std::string> keys;
  for (const DeviceModule& module : modules) {
    if (module.is_enabled) {
      keys.insert(module.key);
    }
  }
  return keys;
}

base::Result<void> read_into(const base::JsonValue& value, AgentConfiguration& out) {
  return base::ObjectReader("struct AgentConfiguration")
      .required("modules", out.modules)
      .read(value);
}

}  // namespace larkspire::model
