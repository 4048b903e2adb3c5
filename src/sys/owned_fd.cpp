/*
 * Both paths skip negative values, and close() gives up ownership before closing, so the
 * destructor cannot close the same descriptor again.
 */
#include "sys/owned_fd.h"

#include <unistd.h>

#include <cerrno>

namespace larkspire::sys {

void OwnedFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

base::Result<void> OwnedFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return base::fail(base::system_error(errno));
  }
  return {};
}

}  // namespace larkspire::sys
