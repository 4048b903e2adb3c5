// The members of a /sys device class: the directories a class directory lists.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace larkspire::collectors::linux {

// The entries of `directory` that are directories, symbolic links followed (class members in
// /sys are links), in listing order. A directory that is missing or whose status cannot be
// read gives an empty list; one that exists but cannot be listed fails with
// "failed to read <directory>".
base::Result<std::vector<std::string>> list_class_members(const std::string& directory);

}  // namespace larkspire::collectors::linux
