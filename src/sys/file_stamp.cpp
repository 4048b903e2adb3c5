/*
 * Queries a file by path, by entry or by descriptor and packs each result through one conversion,
 * so stamps from different routes can be compared. The type tests read the stored mode and make no
 * system call.
 */
#include "sys/file_stamp.h"

#include <sys/stat.h>

namespace larkspire::sys {

// Sizes above 2 GiB, inode numbers above 2^32 and times after 2038 (the build's 64-bit file
// offsets and times); without them stat fails with EOVERFLOW on 32-bit targets.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(::timespec::tv_sec) == 8,
              "stat needs 64-bit file offsets, inode numbers and times");

namespace {

// Joins both parts into one signed count: 2 s and 5 ns give 2'000'000'005.
std::int64_t nanoseconds(const struct ::timespec& time) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return static_cast<std::int64_t>(time.tv_sec) * kNanosPerSecond +
         static_cast<std::int64_t>(time.tv_nsec);
}

FileStamp stamp_of(const struct ::stat& info) {
  return FileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified_ns = nanoseconds(info.st_mtim),
      .changed_ns = nanoseconds(info.st_ctim),
      .mode = static_cast<std::uint32_t>(info.st_mode),
      .owner = static_cast<std::uint32_t>(info.st_uid),
  };
}

}  // namespace

std::optional<FileStamp> file_stamp(const char* path) {
  struct ::stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  return stamp_of(info);
}

// A dangling link still gets a stamp here, while file_stamp returns nothing for it.
std::optional<FileStamp> entry_stamp(const char* path) {
  struct ::stat info {};
  if (::lstat(path, &info) != 0) return std::nullopt;
  return stamp_of(info);
}

// Describes the opened file even if its path has since been renamed or replaced.
std::optional<FileStamp> file_stamp(int fd) {
  struct ::stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return stamp_of(info);
}

// Relies on stamp_of keeping the type bits in mode; a default stamp, with mode 0, is neither type.
bool is_directory(const FileStamp& stamp) { return S_ISDIR(stamp.mode); }

bool is_regular_file(const FileStamp& stamp) { return S_ISREG(stamp.mode); }

}  // namespace larkspire::sys
