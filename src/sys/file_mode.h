// Changing the permission bits of a file or directory.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace larkspire::sys {

// Sets the permission bits (chmod(2)).
base::Result<void> set_permissions(const std::filesystem::path& path, std::uint32_t mode);

// Sets the permission bits of the entry at `path` itself through a descriptor, for entries of
// a directory that others may plant things in: a symbolic link is not followed (ELOOP) and a
// FIFO is not waited on. An entry that has these bits already is not changed.
base::Result<void> set_entry_permissions(const std::filesystem::path& path, std::uint32_t mode);

}  // namespace larkspire::sys
