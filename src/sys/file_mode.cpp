/*
 * Changes mode bits by path, or through a descriptor that keeps the check and the change on the
 * same file.
 */
#include "sys/file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "sys/file_open.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {

base::Result<void> set_permissions(const std::filesystem::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<::mode_t>(mode)) != 0) {
    return base::fail(base::system_error(errno));
  }
  return {};
}

base::Result<void> set_entry_permissions(const std::filesystem::path& path, std::uint32_t mode) {
  // O_NONBLOCK lets a FIFO open without a writer; O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::fail(base::system_error(errno));
  const OwnedFd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(base::system_error(errno));
  // The type bits are masked off first: 0100644 becomes 0644.
  if ((st.st_mode & 07777U) == mode) return {};
  if (::fchmod(fd, static_cast<::mode_t>(mode)) != 0) {
    return base::fail(base::system_error(errno));
  }
  return {};
}

}  // namespace larkspire::sys
