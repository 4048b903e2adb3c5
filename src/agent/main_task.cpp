#include "agent/main_task.h"

#include "log/log.h"

namespace larkspire::agent {

base::Result<void> run_main_task() {
  log::initialize_logging();
  return {};
}

}  // namespace larkspire::agent
