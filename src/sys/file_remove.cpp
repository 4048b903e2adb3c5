/*
 * Unlinks a path and reports errno on failure, including ENOENT for a missing name.
 */
#include "sys/file_remove.h"

#include <unistd.h>

#include <cerrno>

namespace larkspire::sys {

base::Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(base::system_error(errno));
  return {};
}

}  // namespace larkspire::sys
