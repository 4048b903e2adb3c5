// What a pending-update count depends on that a stat can see: where the tool runner finds
// apt-get and dnf, and the files and directories that those package managers read. Equal keys
// mean that no package database, list, repository or setting was replaced, added or touched.
#pragma once

#include <string>

#include "collectors/linux/tool_runner.h"

namespace larkspire::collectors::linux {

// One line per input, in a fixed order: where `tools` finds each program ("not found", or its
// path and stamp) and the stamp of each input under `root` ("-" when missing). A directory
// whose files may be edited in place contributes the stamp of every entry directly in it as
// well, since editing a file does not change its directory.
std::string package_state_key(const std::string& root, const ToolRunner& tools);

}  // namespace larkspire::collectors::linux
