#include "sys/regular_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "sys/file_open.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {
namespace {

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

}  // namespace larkspire::sys
