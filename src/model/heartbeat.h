// The heartbeat the agent sends when a cycle collected nothing.
#pragma once

#include <string>

namespace larkspire::model {

struct HeartbeatRequest {
  std::string agent_version;
  std::string operating_system_version;
};

// Compact JSON, members in declaration order.
std::string write_json(const HeartbeatRequest& request);

}  // namespace larkspire::model
