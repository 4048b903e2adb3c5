/*
 * Asks for a nested path twice and then for one blocked by a regular file, so the call has to
 * create missing ancestors, succeed again when nothing is missing, and pass on the system's error.
 */
#include "sys/dir_create.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

namespace fs = std::filesystem;

TEST(DirCreateTest, CreateDirectoryTreeMakesAncestorsAndLeavesExistingOnesAlone) {
  support::TempDir dir;
  // 0751 is an unusual mode, so resetting the existing parent to a common default would show up in
  // the comparison below.
  fs::permissions(dir.path(), fs::perms(0751));
  const fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_directory_tree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(fs::status(dir.path()).permissions(), fs::perms(0751));
  ASSERT_TRUE(create_directory_tree(deep));  // all present: nothing to do

  support::write_file(dir.path() / "file", "x");
  auto blocked = create_directory_tree(dir.path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace larkspire::sys
