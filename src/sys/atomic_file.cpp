#include "sys/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "sys/owned_fd.h"
#include "sys/write_all.h"

namespace larkspire::sys {
namespace {

base::Result<void> errno_failure() { return base::fail(base::system_error(errno)); }

int open_retrying(const char* path, int flags, ::mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

base::Result<void> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno_failure();
  }
  return {};
}

base::Result<std::string> read_to_end(int fd) {
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::system_error(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// Non-blocking, so that opening a FIFO does not wait for a writer; no link is followed.
// `directory_error` is the message for a directory in the file's place.
base::Result<StampedFile> read_regular(const std::filesystem::path& path,
                                       const base::Error& directory_error) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::fail(base::system_error(errno));
  OwnedFd closer(fd);
  const std::optional<FileStamp> before = file_stamp(fd);
  if (!before) return base::fail(base::system_error(errno));
  if (S_ISDIR(before->mode)) return base::fail(directory_error);
  if (!S_ISREG(before->mode)) return base::fail("not a regular file");
  StampedFile file{.bytes = LK_TRY(read_to_end(fd)), .stamp = *before};
  file.changed_while_read = file_stamp(fd) != before;
  return file;
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct ::stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

base::Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return base::fail(base::system_error(errno));
  OwnedFd closer(fd);
  return read_to_end(fd);
}

base::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  StampedFile file = LK_TRY(read_regular(path, base::Error("not a regular file")));
  return std::move(file.bytes);
}

base::Result<StampedFile> read_regular_file_stamped(const std::filesystem::path& path) {
  // A directory keeps the system's own word for it.
  return read_regular(path, base::system_error(EISDIR));
}

base::Result<void> create_directory_tree(const std::filesystem::path& path) {
  // Walk down from the root creating what is missing. An existing entry must be a directory
  // (or a link to one); file systems may answer EEXIST, EACCES or EROFS for it.
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct ::stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return base::fail(base::system_error(err == EEXIST ? ENOTDIR : err));
    }
    return base::fail(base::system_error(err));
  }
  return {};
}

base::Result<void> set_permissions(const std::filesystem::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<::mode_t>(mode)) != 0) return errno_failure();
  return {};
}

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

base::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure();
  return {};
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
