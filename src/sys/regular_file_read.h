// Whole reads of files by path into a new string, with no size cap: the agent's own state
// files and the entries of directories that others may plant things in.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "sys/file_stamp.h"

namespace larkspire::sys {

// Reads the whole file.
base::Result<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file at `path` itself, for entries of a directory that others may plant
// things in: a symbolic link is not followed (ELOOP), and anything but a regular file (a
// FIFO, a device, a directory) fails with "not a regular file" without being waited on.
base::Result<std::string> read_regular_file(const std::filesystem::path& path);

// The bytes of a regular file and its stamp when the read began, read as read_regular_file
// does. A directory in the file's place fails with the system's "Is a directory".
struct StampedFile {
  std::string bytes;
  FileStamp stamp;
  bool changed_while_read = false;
};
base::Result<StampedFile> read_regular_file_stamped(const std::filesystem::path& path);

}  // namespace larkspire::sys
