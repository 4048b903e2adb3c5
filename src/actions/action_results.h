// The three shapes of an action result: succeeded with its object, failed during execution,
// and rejected before execution.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/free_form.h"
#include "base/uuid.h"
#include "model/remote_action.h"

namespace larkspire::actions {

// Messages in results are cut to this many Unicode scalar values.
inline constexpr std::size_t kMaxMessageChars = 4096;

inline constexpr std::string_view kExecutionFailedCode = "ACTION_EXECUTION_FAILED";

model::AgentActionResult succeeded(const base::Uuid& nonce, base::FreeForm result);

// Status "failed", an empty object, ACTION_EXECUTION_FAILED and the error's outermost message.
model::AgentActionResult failed(const base::Uuid& nonce, const base::Error& error);

// Status "rejected", an empty object, the given code and the message cut to kMaxMessageChars.
model::AgentActionResult rejected(const base::Uuid& nonce, std::string_view error_code,
                                  std::string_view error_message);

}  // namespace larkspire::actions
