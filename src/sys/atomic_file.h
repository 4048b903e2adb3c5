// The durable-file steps behind every atomic replacement of an agent file. Each step is a
// separate call so that the caller can put its own context over exactly the step that
// failed. Errors carry the system's text, e.g. "Permission denied (os error 13)".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sys/file_stamp.h"

namespace larkspire::sys {

// True when the path's metadata can be queried (stat(2), following symbolic links).
bool path_exists(const std::filesystem::path& path);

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

// Creates the directory and its missing ancestors with mode 0777 before the umask;
// existing directories keep their bits.
base::Result<void> create_directory_tree(const std::filesystem::path& path);

// Sets the permission bits (chmod(2)).
base::Result<void> set_permissions(const std::filesystem::path& path, std::uint32_t mode);

// Writes a new file under `path`: whatever had that name is removed first (links are removed,
// not followed), the file is created exclusively with exactly `create_mode` (set on the
// descriptor, whatever the umask), and all bytes are flushed to stable storage before closing.
base::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                              std::uint32_t create_mode = 0600);

// Renames `from` onto `to`, replacing `to` in one step.
base::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a directory's entries (a finished rename, say) to stable storage. File systems
// that cannot sync directories (EINVAL) count as done.
base::Result<void> sync_directory(const std::filesystem::path& path);

}  // namespace larkspire::sys
