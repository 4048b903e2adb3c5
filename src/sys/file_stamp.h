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
  std::int64_t changed_ns = 0;   // status change time (a chmod, chown or link moves it)
  std::uint32_t mode = 0;        // type and permission bits
  std::uint32_t owner = 0;       // user id

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of `path`, following symbolic links; nothing when it cannot be queried (missing,
// say), which callers treat as a value of its own.
std::optional<FileStamp> file_stamp(const char* path);

// The stamp of the entry `path` names itself: a symbolic link is not followed.
std::optional<FileStamp> entry_stamp(const char* path);

// The stamp of an open file.
std::optional<FileStamp> file_stamp(int fd);

// The type of the file a stamp was taken of.
bool is_directory(const FileStamp& stamp);
bool is_regular_file(const FileStamp& stamp);

}  // namespace larkspire::sys
