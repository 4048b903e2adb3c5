#include "support/hang_guard.h"

#include <fcntl.h>
#include <unistd.h>

namespace larkspire::support {

void release_fifo(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::fifo) {
    return;
  }
  // Non-blocking: with a reader waiting this succeeds at once; without one it fails (ENXIO).
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace larkspire::support
