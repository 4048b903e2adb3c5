// Where actions find the host: the utilities they may run and the root of the system
// information. Production uses the defaults; tests point them at fakes and fixtures.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "actions/run_command.h"

namespace larkspire::actions {

struct ActionSettings {
  // The first candidate that is a regular file (after following links) is run.
  std::vector<std::string> systemctl_paths{"/usr/bin/systemctl", "/bin/systemctl"};
  std::vector<std::string> kill_paths{"/usr/bin/kill", "/bin/kill"};
  std::string system_root = "/";
  std::chrono::milliseconds utility_timeout = kActionTimeout;
};

}  // namespace larkspire::actions
