/*
 * Covers file reads with a size cap, link targets and directory listings. The file and link reads
 * work through a ReadBuffer supplied by the caller, started at a few bytes so that long content
 * forces growth, then used again for shorter content to show that nothing of the earlier read
 * remains.
 */
#include "sys/file_read.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/proc_tree_builder.h"
#include "sys/dir_list.h"
#include "sys/link_read.h"

namespace larkspire::sys {
namespace {

TEST(FileReadTest, GrowsTheBufferAndRefusesFilesOverTheCap) {
  support::TempDir dir;
  const std::string big(10000, 'x');
  support::write_file(dir.path() / "big", big);
  const std::string path = (dir.path() / "big").string();
  ReadBuffer buffer(16);

  // The cap is inclusive: 10000 bytes pass with a cap of 10000 and fail with 9999.
  const auto whole = read_file(path.c_str(), buffer, 10000);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(*whole, big);
  EXPECT_FALSE(read_file(path.c_str(), buffer, 9999));

  // The buffer is reused for a shorter file: only the new content shows.
  support::write_file(dir.path() / "small", "abc\n");
  EXPECT_EQ(read_file((dir.path() / "small").string().c_str(), buffer).value(), "abc\n");
  support::write_file(dir.path() / "empty", "");
  EXPECT_EQ(read_file((dir.path() / "empty").string().c_str(), buffer).value(), "");

  const auto missing = read_file((dir.path() / "missing").string().c_str(), buffer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(FileReadTest, LinksAndListings) {
  support::TempDir dir;
  // The target has 1 + 2000 + 1 + 2000 = 4002 characters, far beyond the 8-byte buffer but below
  // the 4096-byte limit Linux sets on paths. Nothing resolves it, so its overlong components do no
  // harm.
  const std::string long_target = "/" + std::string(2000, 'a') + "/" + std::string(2000, 'b');
  std::filesystem::create_symlink(long_target, dir.path() / "long");
  std::filesystem::create_symlink("/usr/bin/x", dir.path() / "short");
  ReadBuffer buffer(8);
  EXPECT_EQ(read_link((dir.path() / "long").string().c_str(), buffer).value(), long_target);
  EXPECT_EQ(read_link((dir.path() / "short").string().c_str(), buffer).value(), "/usr/bin/x");
  EXPECT_FALSE(read_link((dir.path() / "missing").string().c_str(), buffer));

  auto names = list_directory(dir.string().c_str());
  ASSERT_TRUE(names);
  // A directory is listed in no guaranteed order, so the names are sorted first. The exact match
  // also shows that "." and ".." are left out.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"long", "short"}));
  EXPECT_FALSE(list_directory((dir.path() / "missing").string().c_str()));
}

}  // namespace
}  // namespace larkspire::sys
