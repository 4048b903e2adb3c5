/*
 * Repeats open only on EINTR; close-on-exec is set atomically, so another thread's fork and exec
 * cannot inherit the descriptor.
 */
#include "sys/file_open.h"

#include <fcntl.h>

#include <cerrno>

namespace larkspire::sys {

int open_retrying(const char* path, int flags, std::uint32_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<::mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace larkspire::sys
