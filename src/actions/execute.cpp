/*
 * Picks the handler for a command's action type and folds its value or error into one outcome.
 * Both kinds of outcome carry the command's nonce. Configuration refresh and agent restart do no
 * work here: they only report that the request was made, and the follow-up derived from the type
 * is left for the caller to act on.
 */
#include "actions/execute.h"

#include "actions/action_results.h"
#include "actions/diagnostics_collect.h"
#include "actions/process_terminate.h"
#include "actions/service_restart.h"

namespace larkspire::actions {
namespace {

using model::RemoteActionType;

base::Result<base::FreeForm> run_action(const model::RemoteActionCommand& command,
                                        const ActionSettings& settings) {
  switch (command.action_type) {
    case RemoteActionType::kDiagnosticsCollect:
      return collect_diagnostics(settings.system_root);
    case RemoteActionType::kConfigurationRefresh:
      return base::FreeForm::object({{"configuration_refresh_requested", true}});
    case RemoteActionType::kServiceRestart:
      return restart_service(command.parameters, settings);
    case RemoteActionType::kProcessTerminate:
      return terminate_process(command.parameters, settings);
    case RemoteActionType::kAgentRestart:
      return base::FreeForm::object({{"agent_restart_requested", true}});
  }
  // Reached only with a value outside the enumerators; without a default label, compilers can warn
  // when a new one is not handled.
  return base::fail("unknown remote action type");
}

}  // namespace

ActionOutcome execute(const model::RemoteActionCommand& command, const ActionSettings& settings) {
  auto result = run_action(command, settings);
  if (!result) {
    // A failed action asks for no follow-up, whatever its type.
    return {failed(command.nonce, result.error()), ActionFollowUp::kNone};
  }
  return {succeeded(command.nonce, std::move(*result)), follow_up_of(command.action_type)};
}

}  // namespace larkspire::actions
