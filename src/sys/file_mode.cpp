#include "sys/file_mode.h"

#include <sys/stat.h>

#include <cerrno>

namespace larkspire::sys {

base::Result<void> set_permissions(const std::filesystem::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<::mode_t>(mode)) != 0) {
    return base::fail(base::system_error(errno));
  }
  return {};
}

}  // namespace larkspire::sys
