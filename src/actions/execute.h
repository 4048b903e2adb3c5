// Carrying out a verified remote action.
#pragma once

#include "actions/action_outcome.h"
#include "actions/action_settings.h"
#include "model/remote_action.h"

namespace larkspire::actions {

// Runs the command's action and never fails: an error becomes a "failed" result with
// ACTION_EXECUTION_FAILED and follow-up kNone. Blocks while a utility runs (at most one, for
// up to settings.utility_timeout plus the time to stop it). Logs nothing.
ActionOutcome execute(const model::RemoteActionCommand& command,
                      const ActionSettings& settings = {});

}  // namespace larkspire::actions
