#include "sys/dir_create.h"

#include <sys/stat.h>

#include <cerrno>

namespace larkspire::sys {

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

}  // namespace larkspire::sys
