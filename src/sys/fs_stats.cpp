#include "sys/fs_stats.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace larkspire::sys {

// File systems of more than 2^32 blocks (the build's 64-bit file offsets); without them
// statvfs fails with EOVERFLOW on 32-bit targets.
static_assert(sizeof(fsblkcnt_t) == 8, "statvfs needs 64-bit block counts");

base::Result<FsStats> fs_stats(const char* path) {
  struct statvfs st {};
  if (::statvfs(path, &st) != 0) {
    return base::fail(base::system_error(errno));
  }
  const std::uint64_t fragment = st.f_frsize;
  return FsStats{.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * fragment,
                 .available_bytes = static_cast<std::uint64_t>(st.f_bavail) * fragment};
}

}  // namespace larkspire::sys
