#include "sys/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_open.h"
#include "sys/owned_fd.h"
#include "sys/write_all.h"

namespace larkspire::sys {
namespace {

base::Result<void> errno_failure() { return base::fail(base::system_error(errno)); }

base::Result<void> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno_failure();
  }
  return {};
}

}  // namespace

base::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                              std::uint32_t create_mode) {
  // Whatever has the name goes first (a stale temporary, or a link, FIFO or hard link planted
  // under it: unlink removes the name, never a link's target). The new file is then created
  // exclusively, and its mode set on the descriptor, so nothing but it is written or changed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_failure();
  const auto mode = static_cast<::mode_t>(create_mode);
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return errno_failure();
  OwnedFd closer(fd);
  if (::fchmod(fd, mode) != 0) return errno_failure();
  if (!write_all(fd, bytes)) return errno_failure();
  LK_TRY(fsync_fd(fd));
  return closer.close();
}

base::Result<void> sync_directory(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno_failure();
  OwnedFd closer(fd);
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a directory at all (EINVAL); their entries are as
    // durable as they will get, and refusing would make every replacement fail there.
    if (errno == EINVAL) break;
    return errno_failure();
  }
  return closer.close();
}

}  // namespace larkspire::sys
