#include "sys/dir_list.h"

#include <dirent.h>

#include <cerrno>

namespace larkspire::sys {

base::Result<void> for_each_entry(const char* path,
                                  const std::function<void(std::string_view name)>& visit) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    return base::fail(base::system_error(errno));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    visit(name);
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) {
    return base::fail(base::system_error(read_errno));
  }
  return {};
}

base::Result<std::vector<std::string>> list_directory(const char* path) {
  std::vector<std::string> names;
  LK_TRY(for_each_entry(path, [&names](std::string_view name) { names.emplace_back(name); }));
  return names;
}

}  // namespace larkspire::sys
