/*
 * Shows that path_exists answers for what a symbolic link leads to, so a link to an absent name
 * counts as missing although the link itself is there.
 */
#include "sys/path_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

namespace fs = std::filesystem;

TEST(PathAccessTest, ExistsFollowsSymbolicLinks) {
  support::TempDir dir;
  support::write_file(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "good");
  // This target is never created; making a symbolic link does not require it.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  EXPECT_TRUE(path_exists(dir.path() / "file"));
  EXPECT_TRUE(path_exists(dir.path() / "good"));
  EXPECT_FALSE(path_exists(dir.path() / "dangling"));
  EXPECT_FALSE(path_exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace larkspire::sys
