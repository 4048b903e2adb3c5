#include "actions/execute.h"

#include "actions/action_results.h"
#include "actions/diagnostics_collect.h"
#include "actions/process_terminate.h"
#include "actions/service_restart.h"

namespace larkspire::actions {
namespace {

using model::RemoteActionType;

struct Success {
  nlohmann::json result;
  ActionFollowUp follow_up = ActionFollowUp::kNone;
};

base::Result<Success> run_action(const model::RemoteActionCommand& command,
                                 const ActionSettings& settings) {
  switch (command.action_type) {
    case RemoteActionType::kDiagnosticsCollect:
      return Success{collect_diagnostics(settings.system_root)};
    case RemoteActionType::kConfigurationRefresh:
      return Success{nlohmann::json{{"configuration_refresh_requested", true}},
                     ActionFollowUp::kRefreshConfiguration};
    case RemoteActionType::kServiceRestart:
      return Success{LK_TRY(restart_service(command.parameters, settings))};
    case RemoteActionType::kProcessTerminate:
      return Success{LK_TRY(terminate_process(command.parameters, settings))};
    case RemoteActionType::kAgentRestart:
      return Success{nlohmann::json{{"agent_restart_requested", true}},
                     ActionFollowUp::kRestartAgent};
  }
  return base::fail("unknown remote action type");
}

}  // namespace

ActionOutcome execute(const model::RemoteActionCommand& command, const ActionSettings& settings) {
  auto success = run_action(command, settings);
  if (!success) {
    return {failed(command.nonce, success.error()), ActionFollowUp::kNone};
  }
  return {succeeded(command.nonce, std::move(success->result)), success->follow_up};
}

}  // namespace larkspire::actions
