/*
 * Probes paths with system calls alone; O_PATH lets the directory be opened without read
 * permission on the directory itself.
 */
#include "sys/path_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "sys/owned_fd.h"

namespace larkspire::sys {

bool path_exists(const std::filesystem::path& path) {
  struct ::stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool can_enter_directory(const char* path) {
  const OwnedFd fd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd.open();
}

}  // namespace larkspire::sys
