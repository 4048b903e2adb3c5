// Renaming one directory entry.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace larkspire::sys {

// Renames `from` onto `to`, replacing `to` in one step.
base::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace larkspire::sys
