// Entries of one directory by name: listing at the level of readdir(3), so a listing of a
// large directory costs no per-entry status query, and removal of one entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace larkspire::sys {

// The names of the entries directly inside `directory`, without "." and "..", in the order
// the file system returns them. Fails only when the directory cannot be opened; a read
// error part-way ends the listing with the names read so far.
base::Result<std::vector<std::string>> list_entry_names(const std::filesystem::path& directory);

// Removes one directory entry that is not a directory (unlink(2)); a directory fails with
// "Is a directory".
base::Result<void> remove_file(const std::filesystem::path& path);

}  // namespace larkspire::sys
