// The command line: `larkspire-dev-backend --db FILE COMMAND [ARGUMENTS]`.
#pragma once

namespace larkspire::devtools::dev_backend {

// Parses the arguments, runs the command and returns the process's exit status: 0 done,
// 1 failed (database, network), 2 bad arguments (with the usage text on standard error).
int run_cli(int argc, const char* const* argv);

}  // namespace larkspire::devtools::dev_backend
