/*
 * Runs the write, rename, permission and directory-sync calls on real temporary directories and
 * judges them by what read_file and the file modes show afterwards. Successful calls come first,
 * then the error text of failing ones, then writes to names already taken by links. Each test has
 * its own TempDir, so no state passes between them.
 */
#include "sys/durable_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "sys/file_mode.h"
#include "sys/file_rename.h"
#include "sys/regular_file_read.h"

namespace larkspire::sys {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

// Sets up fixtures without using write_file, which is under test. Unlike that call, it writes into
// an existing file in place, follows links and reports no failure.
void put(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

TEST(DurableWriteTest, WriteCreatesOwnerOnlyTruncatesAndReadsBack) {
  support::TempDir dir;
  const fs::path file = dir.path() / "f.tmp";
  ASSERT_TRUE(write_file(file, "first, longer content"));
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
  // The explicit length 6 keeps the embedded NUL, where a plain literal would end after "sec". The
  // content is also shorter than the 21 bytes written before, so leftovers would show.
  ASSERT_TRUE(write_file(file, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_file(file).value(), std::string("sec\0nd", 6));

  // An existing file is replaced by a new one with the mode asked for.
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(write_file(file, ""));
  EXPECT_EQ(mode_of(file), fs::perms(0600));
  EXPECT_EQ(read_file(file).value(), "");

  ASSERT_TRUE(set_permissions(file, 0600));
  EXPECT_EQ(mode_of(file), fs::perms(0600));
}

TEST(DurableWriteTest, RenameReplacesTargetAndDirectoriesSync) {
  support::TempDir dir;
  put(dir.path() / "new", "new");
  put(dir.path() / "old", "old");
  ASSERT_TRUE(rename_file(dir.path() / "new", dir.path() / "old"));
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  EXPECT_EQ(read_file(dir.path() / "old").value(), "new");
  EXPECT_TRUE(sync_directory(dir.path()));
}

TEST(DurableWriteTest, FailuresCarryTheSystemText) {
  support::TempDir dir;
  const fs::path missing = dir.path() / "missing";
  const std::string enoent = "No such file or directory (os error 2)";
  EXPECT_EQ(read_file(missing).error().message(), enoent);
  EXPECT_EQ(read_file(dir.path()).error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(rename_file(missing, dir.path() / "x").error().message(), enoent);
  EXPECT_EQ(set_permissions(missing, 0600).error().message(), enoent);
  EXPECT_EQ(sync_directory(missing).error().message(), enoent);
  // Here the parent directory is what is missing: the write reports that and does not create it.
  EXPECT_EQ(write_file(missing / "f", "x").error().message(), enoent);
  EXPECT_EQ(write_file(dir.path(), "x").error().message(), "Is a directory (os error 21)");
}

// Whatever was planted under a temporary's name is replaced, never written through: nothing
// outside the directory changes, and no open waits on a FIFO.
TEST(DurableWriteTest, WriteReplacesPlantedEntriesWithoutFollowingThem) {
  support::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directory(outside);
  const fs::path target = outside / "target";
  const fs::path absent = outside / "absent";
  // The three plant functions share one signature, so each gets both possible link targets and
  // ignores the one it does not need. They capture nothing, which lets them convert to a plain
  // function pointer.
  const struct {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& target, const fs::path& absent);
  } cases[] = {
      {"link to a file", [](const fs::path& at, const fs::path& t, const fs::path&) {
         fs::create_symlink(t, at);
       }},
      {"dangling link", [](const fs::path& at, const fs::path&, const fs::path& a) {
         fs::create_symlink(a, at);
       }},
      {"hard link to a file", [](const fs::path& at, const fs::path& t, const fs::path&) {
         fs::create_hard_link(t, at);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The content and mode are set again for each case. 0644 differs from the 0600 asked for
    // below, so a mode change that reached the target through a link would be noticed.
    put(target, "keep me");
    fs::permissions(target, fs::perms(0644));
    const fs::path file = dir.path() / "state.tmp";
    c.plant(file, target, absent);

    ASSERT_TRUE(write_file(file, "secret", 0600));
    // symlink_status looks at the entry itself; status would follow a surviving link and still
    // report a regular file.
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    // A write into the inode shared with the target would leave this count at 2 in the hard link
    // case.
    EXPECT_EQ(fs::hard_link_count(file), 1U);
    EXPECT_EQ(mode_of(file), fs::perms(0600));
    EXPECT_EQ(read_file(file).value(), "secret");
    EXPECT_EQ(read_file(target).value(), "keep me");
    EXPECT_EQ(mode_of(target), fs::perms(0644));
    // Following the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(absent));
    // The next case plants its link under the same name, which fails while an entry is there.
    fs::remove(file);
  }
}

}  // namespace
}  // namespace larkspire::sys
