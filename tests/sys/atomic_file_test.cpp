/*
 * Tests the file helpers on real files, each test in a temporary directory of its own. Between
 * them they cover contents, permission bits, directory creation, renaming, symbolic links and the
 * exact error texts. Some setup goes through std::filesystem or put() instead of the helpers, so
 * that a result does not rest only on the code under test.
 */
#include "sys/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

void put(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

TEST(AtomicFileTest, WriteCreatesOwnerOnlyTruncatesAndReadsBack) {
  support::TempDir dir;
  const fs::path file = dir.path() / "f.tmp";
  ASSERT_TRUE(write_file(file, "first, longer content"));
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
  // Six bytes over the earlier 21 show that the old tail is cut off, and the embedded null shows
  // that the length counts, not a terminator. The explicit 6 is needed because a plain literal
  // would end at the null.
  ASSERT_TRUE(write_file(file, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_file(file).value(), std::string("sec\0nd", 6));

  // An existing file keeps its bits; the caller sets them explicitly.
  fs::permissions(file, fs::perms(0644));
  // Writing an empty text must still succeed and leave an empty file, not skip the write.
  ASSERT_TRUE(write_file(file, ""));
  EXPECT_EQ(mode_of(file), fs::perms(0644));
  EXPECT_EQ(read_file(file).value(), "");

  ASSERT_TRUE(set_permissions(file, 0600));
  EXPECT_EQ(mode_of(file), fs::perms(0600));
}

TEST(AtomicFileTest, ReadsLargeFilesWhole) {
  support::TempDir dir;
  std::string big(200000, 'x');
  // One differing byte far into the text makes a block that is lost, repeated or out of place show
  // up in the comparison.
  big[123456] = 'y';
  ASSERT_TRUE(write_file(dir.path() / "big", big));
  EXPECT_EQ(read_file(dir.path() / "big").value(), big);
}

TEST(AtomicFileTest, CreateDirectoryTreeMakesAncestorsAndLeavesExistingOnesAlone) {
  support::TempDir dir;
  // 0751 is an unusual mode, so a helper that reset the bits of existing ancestors would be
  // noticed below.
  fs::permissions(dir.path(), fs::perms(0751));
  const fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_directory_tree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(mode_of(dir.path()), fs::perms(0751));
  ASSERT_TRUE(create_directory_tree(deep));  // all present: nothing to do

  put(dir.path() / "file", "x");
  // An ancestor that is a regular file cannot hold a directory, so this must fail with ENOTDIR
  // (20) and not pass as already present.
  auto blocked = create_directory_tree(dir.path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Not a directory (os error 20)");
}

TEST(AtomicFileTest, RenameReplacesTargetAndDirectoriesSync) {
  support::TempDir dir;
  put(dir.path() / "new", "new");
  put(dir.path() / "old", "old");
  // The target already exists, so success here means replacement; the checks below confirm that
  // the old name is gone and the new content is in place.
  ASSERT_TRUE(rename_file(dir.path() / "new", dir.path() / "old"));
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  EXPECT_EQ(read_file(dir.path() / "old").value(), "new");
  EXPECT_TRUE(sync_directory(dir.path()));
}

// The number in each text is the errno value: 2 is ENOENT and 21 is EISDIR. The texts are compared
// whole, so a change of wording in the helpers breaks this test.
TEST(AtomicFileTest, FailuresCarryTheSystemText) {
  support::TempDir dir;
  const fs::path missing = dir.path() / "missing";
  const std::string enoent = "No such file or directory (os error 2)";
  EXPECT_EQ(read_file(missing).error().message(), enoent);
  EXPECT_EQ(read_file(dir.path()).error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(rename_file(missing, dir.path() / "x").error().message(), enoent);
  EXPECT_EQ(set_permissions(missing, 0600).error().message(), enoent);
  EXPECT_EQ(sync_directory(missing).error().message(), enoent);
  // Here the parent directory is missing, so the write cannot create the file.
  EXPECT_EQ(write_file(missing / "f", "x").error().message(), enoent);
  EXPECT_EQ(write_file(dir.path(), "x").error().message(), "Is a directory (os error 21)");
}

TEST(AtomicFileTest, ExistsFollowsSymbolicLinks) {
  support::TempDir dir;
  put(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "good");
  // The link itself exists but its target was never created; following it must therefore report
  // false.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  EXPECT_TRUE(path_exists(dir.path() / "file"));
  EXPECT_TRUE(path_exists(dir.path() / "good"));
  EXPECT_FALSE(path_exists(dir.path() / "dangling"));
  EXPECT_FALSE(path_exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace larkspire::sys
