// File-system space figures of a mounted file system.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace larkspire::sys {

struct FsStats {
  std::uint64_t total_bytes = 0;
  // What unprivileged users may still use (blocks reserved for root excluded).
  std::uint64_t available_bytes = 0;
};

// The figures of the file system mounted on the directory `path`; anything but a directory
// fails ("Not a directory").
base::Result<FsStats> fs_stats(const char* path);

}  // namespace larkspire::sys
