// Sizes, times and file-system figures past what 32 bits hold, through the calls the agent
// makes: a sparse file of 3 GiB, files dated after 2038-01-19, a tmpfs of 20 TiB, inode
// numbers above 2^32 from an overlay. On a 32-bit target built without 64-bit file offsets and
// times, each of these calls fails (EOVERFLOW).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "sys/regular_file_read.h"
#include "sys/dir_list.h"
#include "sys/file_stamp.h"
#include "sys/fs_stats.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {
namespace {

constexpr std::uint64_t kOneGiB = std::uint64_t{1} << 30U;
constexpr std::uint64_t kOneTiB = std::uint64_t{1} << 40U;

// A file of `bytes` that holds no data blocks, dated `seconds`.`nanos` after the epoch.
void make_dated_file(const std::filesystem::path& path, std::uint64_t bytes, std::int64_t seconds,
                     long nanos) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  const OwnedFd closer(fd);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0) << path;
  const ::timespec times[2] = {{static_cast<time_t>(seconds), nanos},
                               {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::futimens(fd, times), 0) << path;
}

TEST(WideFiguresTest, FileStampsOfLargeAndLateFiles) {
  const struct Case {
    const char* name;
    std::uint64_t bytes;
    std::int64_t seconds;
    long nanos;
  } cases[] = {
      {"sparse-3GiB", 3 * kOneGiB, 1'765'000'000, 0},
      // 2040-02-29T12:00:00Z: past 2038-01-19T03:14:07Z, the last second of a 32-bit time_t.
      {"dated-2040", 17, 2'214'129'600, 123'456'789},
      // Past 2106-02-07T06:28:15Z too, the last second an unsigned 32-bit count holds.
      {"5GiB-dated-2110", 5 * kOneGiB, 4'417'977'600, 1},
  };
  const support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    make_dated_file(path, c.bytes, c.seconds, c.nanos);
    const std::int64_t want_ns = c.seconds * 1'000'000'000 + c.nanos;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const OwnedFd closer(fd);
    for (const auto& stamp :
         {file_stamp(path.c_str()), entry_stamp(path.c_str()), file_stamp(fd)}) {
      ASSERT_TRUE(stamp);
      EXPECT_EQ(stamp->size, c.bytes);
      EXPECT_EQ(stamp->modified_ns, want_ns);
      EXPECT_TRUE(is_regular_file(*stamp));
    }
  }
  // The same directory listed, and a late file read with its stamp, as the agent's state
  // files are.
  auto names = list_directory(dir.string().c_str());
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(names->size(), std::size(cases));
  auto late = read_regular_file_stamped(dir.path() / "dated-2040");
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(late->bytes, std::string(17, '\0'));
  EXPECT_EQ(late->stamp.modified_ns, std::int64_t{2'214'129'600'123'456'789});
  EXPECT_FALSE(late->changed_while_read);
}

TEST(WideFiguresTest, FileSystemOf20TiB) {
  const support::TempDir dir;  // outlives the mount, so it can be removed
  std::string why_not;
  auto mounts = support::PrivateMounts::enter(why_not);
  if (!mounts) GTEST_SKIP() << why_not;
  // tmpfs allocates nothing up front: 20 TiB is 5 * 2^30 blocks of 4 KiB, more than a 32-bit
  // block count holds.
  constexpr std::uint64_t kSize = 20 * kOneTiB;
  mounts->tmpfs(dir.path(), kSize);
  support::write_file(dir.path() / "used", std::string(4096, 'x'));

  const auto stats = fs_stats(dir.string().c_str());
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->total_bytes, kSize);
  EXPECT_GE(stats->available_bytes, kSize - 64 * 1024);
  EXPECT_LT(stats->available_bytes, kSize);
}

TEST(WideFiguresTest, InodeNumbersAbove32Bits) {
  const support::TempDir dir;  // outlives the mounts, so it can be removed
  std::string why_not;
  auto mounts = support::PrivateMounts::enter(why_not);
  if (!mounts) GTEST_SKIP() << why_not;
  const auto lower = dir.path() / "lower";
  const auto upper = dir.path() / "upper";
  const auto merged = dir.path() / "merged";
  for (const auto& d : {lower, upper, merged}) std::filesystem::create_directory(d);
  // Two file systems, so that the overlay marks the lower layer's inode numbers.
  mounts->tmpfs(lower, 1 << 20);
  mounts->tmpfs(upper, 1 << 20);
  support::write_file(lower / "from-below", "x");
  std::filesystem::create_directory(upper / "layer");
  std::filesystem::create_directory(upper / "work");
  try {
    mounts->overlay(lower, upper / "layer", upper / "work", merged);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no overlay file system here: " << e.what();
  }
  support::write_file(merged / "from-above", "y");

  const auto below = file_stamp((merged / "from-below").c_str());
  ASSERT_TRUE(below);
  if (below->inode <= 0xFFFF'FFFFU) {
    GTEST_SKIP() << "this kernel's overlay numbered the inode " << below->inode
                 << ", within 32 bits";
  }
  const auto entry = entry_stamp((merged / "from-below").c_str());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->inode, below->inode);
  // readdir hands out the same numbers: the listing must not stop at that entry.
  auto names = list_directory(merged.c_str());
  ASSERT_TRUE(names) << names.error().message();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"from-above", "from-below"}));
  auto read = read_regular_file_stamped(merged / "from-below");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->bytes, "x");
  EXPECT_EQ(read->stamp.inode, below->inode);
}

}  // namespace
}  // namespace larkspire::sys
