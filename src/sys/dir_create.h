// Creating a directory together with its missing ancestors.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace larkspire::sys {

// Creates the directory and its missing ancestors with mode 0777 before the umask;
// existing directories keep their bits.
base::Result<void> create_directory_tree(const std::filesystem::path& path);

}  // namespace larkspire::sys
