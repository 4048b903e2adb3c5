// What executing a remote action hands back to the poll: the result to report and what the
// main loop must do afterwards.
#pragma once

#include <algorithm>
#include <cstdint>

#include "model/remote_action.h"

namespace larkspire::actions {

// Ordered by precedence: when the actions of one poll ask for different things, the later
// enumerator wins.
enum class ActionFollowUp : std::uint8_t { kNone, kRefreshConfiguration, kRestartAgent };

constexpr ActionFollowUp combine(ActionFollowUp a, ActionFollowUp b) { return std::max(a, b); }

// What the main loop must do after an action of `type` succeeded, whether it ran now or its
// result is replayed from the receipt. No default case, so that the compiler asks for the
// follow-up of every new type.
constexpr ActionFollowUp follow_up_of(model::RemoteActionType type) {
  using model::RemoteActionType;
  switch (type) {
    case RemoteActionType::kDiagnosticsCollect:
    case RemoteActionType::kServiceRestart:
    case RemoteActionType::kProcessTerminate:
      return ActionFollowUp::kNone;
    case RemoteActionType::kConfigurationRefresh:
      return ActionFollowUp::kRefreshConfiguration;
    case RemoteActionType::kAgentRestart:
      return ActionFollowUp::kRestartAgent;
  }
  return ActionFollowUp::kNone;  // not a value of the enumeration
}

struct ActionOutcome {
  model::AgentActionResult result;
  ActionFollowUp follow_up = ActionFollowUp::kNone;
};

}  // namespace larkspire::actions
