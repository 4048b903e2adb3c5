/*
 * Reads until end of file instead of asking for the size first, which stat gives as 0 for many
 * /proc files.
 */
#include "sys/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "sys/owned_fd.h"

namespace larkspire::sys {

base::Result<std::string_view> read_file(const char* path, ReadBuffer& buffer,
                                         std::size_t max_bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return base::fail(base::system_error(errno));
  }
  const OwnedFd owned(fd);
  std::size_t size = 0;
  for (;;) {
    // With a cap of 10, at most 11 bytes are read: 11 fails here, while 10 goes on to meet the end
    // of file.
    if (size > max_bytes) {
      return base::fail("file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    // A full buffer would make the read length 0, and its 0 result would pass for end of file.
    if (size == buffer.capacity()) {
      buffer.reserve(size + 1, size);
    }
    // One byte past the cap is enough to tell an oversized file.
    const std::size_t want = std::min(buffer.capacity() - size, max_bytes + 1 - size);
    const ssize_t n = ::read(fd, buffer.data() + size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::system_error(errno));
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  return std::string_view(buffer.data(), size);
}

}  // namespace larkspire::sys
