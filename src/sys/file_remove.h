// Removing one directory entry.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace larkspire::sys {

// Removes one directory entry that is not a directory (unlink(2)); a directory fails with
// "Is a directory".
base::Result<void> remove_file(const std::filesystem::path& path);

}  // namespace larkspire::sys
