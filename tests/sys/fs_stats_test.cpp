// Space figures are asked of directories only: a file mounted over a file would repeat the
// figures of the file system it came from.
#include "sys/fs_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

TEST(FsStatsTest, OnlyADirectoryHasFigures) {
  const support::TempDir dir;
  support::write_file(dir.path() / "file", "x");
  const struct {
    std::string path;
    const char* error;  // nothing for figures
  } cases[] = {
      {dir.string(), nullptr},
      {(dir.path() / "file").string(), "Not a directory (os error 20)"},
      {"/dev/null", "Not a directory (os error 20)"},
      {(dir.path() / "missing").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto stats = fs_stats(c.path.c_str());
    if (c.error == nullptr) {
      ASSERT_TRUE(stats) << c.path << ": " << stats.error().message();
      EXPECT_GT(stats->total_bytes, 0U) << c.path;
    } else {
      ASSERT_FALSE(stats) << c.path;
      EXPECT_EQ(stats.error().message(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace larkspire::sys
