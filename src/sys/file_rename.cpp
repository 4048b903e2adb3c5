/*
 * Wraps rename(2), which copies nothing: paths on different file systems fail with EXDEV.
 */
#include "sys/file_rename.h"

#include <cerrno>
#include <cstdio>

namespace larkspire::sys {

base::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::fail(base::system_error(errno));
  return {};
}

}  // namespace larkspire::sys
