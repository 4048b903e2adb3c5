// Process entry: runs the agent main task and maps its outcome to an exit status.
#pragma once

namespace larkspire::agent {

// Returns the process exit status: 0 on success, 1 after printing a fatal error.
int run_process();

}  // namespace larkspire::agent
