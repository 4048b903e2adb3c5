// The agent main task: start-up sequence, then the cycle loop.
#pragma once

#include "base/result.h"

namespace larkspire::agent {

// Completes on a diagnostics run, SIGINT during a pause or a completed restart action;
// any error is fatal.
base::Result<void> run_main_task();

}  // namespace larkspire::agent
