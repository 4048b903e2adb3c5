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

struct ActionOutcome {
  model::AgentActionResult result;
  ActionFollowUp follow_up = ActionFollowUp::kNone;
};

}  // namespace larkspire::actions
