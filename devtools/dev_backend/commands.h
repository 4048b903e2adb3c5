// The command-line subcommands that act on the database and end: each prints its result on
// standard output and returns the exit status. Bad arguments are UsageError values, which
// the caller shows with the usage line (exit status 2).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "dev_backend/backend.h"

namespace larkspire::devtools::dev_backend {

struct UsageError {
  std::string message;
};

// Standard output text on success; a usage error; or a failure of the database.
using CommandOutcome = std::variant<std::string, UsageError>;

base::Result<CommandOutcome> add_code(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> list_devices(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> show_latest(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> queue_action(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> list_actions(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> set_modules(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> publish_update(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> show_update_key(Backend& b, const std::vector<std::string>& args);
base::Result<CommandOutcome> show_command_key(Backend& b, const std::vector<std::string>& args);

}  // namespace larkspire::devtools::dev_backend
