// The backend's module configuration for this device.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/result.h"
#include "model/registration.h"

namespace larkspire::model {

struct AgentConfiguration {
  std::vector<DeviceModule> modules;

  // Keys of every module listed as enabled; a key listed once enabled and once disabled is
  // in the set, and the order of the list plays no part.
  [[nodiscard]] std::set<std::string> enabled_modules() const;

  friend bool operator==(const AgentConfiguration&, const AgentConfiguration&) = default;
};

base::Result<void> read_into(const base::JsonValue& value, AgentConfiguration& out);

}  // namespace larkspire::model
