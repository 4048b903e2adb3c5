#include "sys/fs_stats.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "sys/file_open.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {

// File systems of more than 2^32 blocks (the build's 64-bit file offsets); without them
// statvfs fails with EOVERFLOW on 32-bit targets.
static_assert(sizeof(fsblkcnt_t) == 8, "statvfs needs 64-bit block counts");

base::Result<FsStats> fs_stats(const char* path) {
  // A file bind-mounted over a file (a container's /etc/hosts, say) is no disk: its figures
  // would be those of the file system it came from. The check and the size use one
  // descriptor, which opens nothing on the file system itself (O_PATH).
  const int fd = open_retrying(path, O_PATH | O_DIRECTORY);
  if (fd < 0) return base::fail(base::system_error(errno));
  const OwnedFd closer(fd);
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) {
    return base::fail(base::system_error(errno));
  }
  const std::uint64_t fragment = st.f_frsize;
  return FsStats{.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * fragment,
                 .available_bytes = static_cast<std::uint64_t>(st.f_bavail) * fragment};
}

}  // namespace larkspire::sys
