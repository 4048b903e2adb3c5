// Changing the permission bits of a file or directory.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace larkspire::sys {

// Sets the permission bits (chmod(2)).
base::Result<void> set_permissions(const std::filesystem::path& path, std::uint32_t mode);

}  // namespace larkspire::sys
