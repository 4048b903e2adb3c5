// The durable-file steps behind every atomic replacement of an agent file: a new file written
// to stable storage, then (after a rename, sys/file_rename.h) its directory's entries. Each
// step is a separate call so that the caller can put its own context over exactly the step
// that failed. Errors carry the system's text, e.g. "Permission denied (os error 13)".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace larkspire::sys {

// Writes a new file under `path`: whatever had that name is removed first (links are removed,
// not followed), the file is created exclusively with exactly `create_mode` (set on the
// descriptor, whatever the umask), and all bytes are flushed to stable storage before closing.
base::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                              std::uint32_t create_mode = 0600);

// Flushes a directory's entries (a finished rename, say) to stable storage. File systems
// that cannot sync directories (EINVAL) count as done.
base::Result<void> sync_directory(const std::filesystem::path& path);

}  // namespace larkspire::sys
