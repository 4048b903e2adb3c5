#include "agent/main_task.h"

#include "config/agent_config.h"
#include "log/log.h"

namespace larkspire::agent {

base::Result<void> run_main_task() {
  log::initialize_logging();
  const config::AgentConfig config = LK_TRY(config::AgentConfig::from_env());
  (void)config;
  return {};
}

}  // namespace larkspire::agent
