// Directory listing at the level of readdir(3): the names of the entries, without "." and
// "..", in the order the file system returns them, with no per-entry status query.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace larkspire::sys {

// What a read error part-way through a listing means. Opening the directory failing is an
// error either way.
enum class OnReadError {
  kFail,             // the listing is unusable: the caller must not act on a partial one
  kKeepWhatWasRead,  // the names read so far are a usable listing (a later pass sees the rest)
};

// Calls `visit` once per entry; the name is valid only during the call.
base::Result<void> for_each_entry(const char* path,
                                  const std::function<void(std::string_view name)>& visit,
                                  OnReadError on_read_error = OnReadError::kFail);

base::Result<std::vector<std::string>> list_directory(
    const char* path, OnReadError on_read_error = OnReadError::kFail);

// An entry with the inode number the listing gives for it. Renaming an entry keeps its inode
// number, so it tells whether a name still stands for the same thing; in sysfs, whose entries
// are nodes of their own, it moves with a renamed device.
struct DirEntry {
  std::string name;
  std::uint64_t inode = 0;
};

base::Result<std::vector<DirEntry>> list_directory_entries(
    const char* path, OnReadError on_read_error = OnReadError::kFail);

}  // namespace larkspire::sys
