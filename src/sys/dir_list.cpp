#include "sys/dir_list.h"

#include <dirent.h>

#include <cerrno>

namespace larkspire::sys {

// Inode numbers above 2^32 (XFS, btrfs, overlay) need the build's 64-bit file offsets: without
// them readdir fails with EOVERFLOW on 32-bit targets, and the listing with it.
static_assert(sizeof(dirent::d_ino) == 8, "readdir needs 64-bit inode numbers");

namespace {

base::Result<void> for_each_dirent(const char* path,
                                   const std::function<void(const dirent& entry)>& visit,
                                   OnReadError on_read_error) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    return base::fail(base::system_error(errno));
  }
  for (;;) {
    // The end of the listing and a read error both come back as null; errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    visit(*entry);
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0 && on_read_error == OnReadError::kFail) {
    return base::fail(base::system_error(read_errno));
  }
  return {};
}

}  // namespace

base::Result<void> for_each_entry(const char* path,
                                  const std::function<void(std::string_view name)>& visit,
                                  OnReadError on_read_error) {
  return for_each_dirent(
      path, [&visit](const dirent& entry) { visit(entry.d_name); }, on_read_error);
}

base::Result<std::vector<std::string>> list_directory(const char* path, OnReadError on_read_error) {
  std::vector<std::string> names;
  LK_TRY(for_each_entry(
      path, [&names](std::string_view name) { names.emplace_back(name); }, on_read_error));
  return names;
}

base::Result<std::vector<DirEntry>> list_directory_entries(const char* path,
                                                           OnReadError on_read_error) {
  std::vector<DirEntry> entries;
  LK_TRY(for_each_dirent(
      path,
      [&entries](const dirent& entry) {
        entries.push_back({.name = entry.d_name, .inode = static_cast<std::uint64_t>(entry.d_ino)});
      },
      on_read_error));
  return entries;
}

}  // namespace larkspire::sys
