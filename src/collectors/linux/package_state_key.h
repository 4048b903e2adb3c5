// What a pending-update count depends on that a stat can see: where apt-get and dnf are found
// in PATH, and the files and directories that those package managers read. Equal keys mean
// that no package database, list, repository or setting was replaced, added or touched.
#pragma once

#include <string>

namespace larkspire::collectors::linux {

// One line per input, in a fixed order: each program's PATH lookup ("not found", or its path
// and stamp) and the stamp of each input under `root` ("-" when missing). A directory whose
// files may be edited in place contributes the stamp of every entry directly in it as well,
// since editing a file does not change its directory.
std::string package_state_key(const std::string& root);

}  // namespace larkspire::collectors::linux
