#include "actions/action_results.h"

#include "model/telemetry.h"

namespace larkspire::actions {

model::AgentActionResult succeeded(const base::Uuid& nonce, base::FreeForm result) {
  return {.nonce = nonce,
          .status = model::AgentActionResultStatus::kSucceeded,
          .result = std::move(result),
          .error_code = std::nullopt,
          .error_message = std::nullopt};
}

model::AgentActionResult failed(const base::Uuid& nonce, const base::Error& error) {
  return {.nonce = nonce,
          .status = model::AgentActionResultStatus::kFailed,
          .result = base::FreeForm::object(),
          .error_code = std::string(kExecutionFailedCode),
          .error_message = model::truncate_chars(error.message(), kMaxMessageChars)};
}

model::AgentActionResult rejected(const base::Uuid& nonce, std::string_view error_code,
                                  std::string_view error_message) {
  return {.nonce = nonce,
          .status = model::AgentActionResultStatus::kRejected,
          .result = base::FreeForm::object(),
          .error_code = std::string(error_code),
          .error_message = model::truncate_chars(error_message, kMaxMessageChars)};
}

}  // namespace larkspire::actions
