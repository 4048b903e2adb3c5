/*
 * Lists a directory in one readdir pass and unlinks single entries, turning errno into a failed
 * result. The listing hands its stream to a guard, so an exception while the names grow still
 * closes it.
 */
#include "sys/directory_entries.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace larkspire::sys {
namespace {

// Needs a non-null stream, which the caller checks first. Copying is deleted because two owners
// would close it twice.
class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;
  ~DirCloser() { ::closedir(dir_); }

 private:
  DIR* dir_;
};

// Tests run left to right, so a short name is not read past its terminator.
bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

base::Result<std::vector<std::string>> list_entry_names(const std::filesystem::path& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return base::fail(base::system_error(errno));
  DirCloser closer(dir);
  std::vector<std::string> names;
  for (;;) {
    // The end of the listing and a read error both come back as null; either ends it.
    const ::dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    names.emplace_back(entry->d_name, std::strlen(entry->d_name));
  }
  return names;
}

base::Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(base::system_error(errno));
  return {};
}

}  // namespace larkspire::sys
