#include "sys/file_stamp.h"

#include <sys/stat.h>

namespace larkspire::sys {

std::optional<FileStamp> file_stamp(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return FileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosPerSecond +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec),
  };
}

}  // namespace larkspire::sys
