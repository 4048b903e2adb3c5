// A file's identity and version as stat(2) tells them, to notice a change without reading it.
#pragma once

#include <cstdint>
#include <optional>

namespace larkspire::sys {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of `path`, following symbolic links; nothing when it cannot be queried (missing,
// say), which callers treat as a value of its own.
std::optional<FileStamp> file_stamp(const char* path);

}  // namespace larkspire::sys
