/*
 * Covers two readers: read_file with a large file, and the stricter read_regular_file with entries
 * it must turn away. The refusals run under a time limit, so a reader that blocks is reported as a
 * failure of the entry concerned.
 */
#include "sys/regular_file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "sys/durable_write.h"

namespace larkspire::sys {
namespace {

namespace fs = std::filesystem;

TEST(RegularFileReadTest, ReadsLargeFilesWhole) {
  support::TempDir dir;
  // One odd byte at offset 123456 exposes chunks put together in the wrong order, which a uniform
  // fill of the right length would hide.
  std::string big(200000, 'x');
  big[123456] = 'y';
  ASSERT_TRUE(write_file(dir.path() / "big", big));
  EXPECT_EQ(read_file(dir.path() / "big").value(), big);
}

// Only a regular file named directly is read; anything else fails at once, without blocking
// on a FIFO or reading a device without end.
TEST(RegularFileReadTest, ReadRegularFileRefusesLinksAndSpecialFiles) {
  support::TempDir dir;
  support::write_file(dir.path() / "plain", "content");
  fs::create_symlink(dir.path() / "plain", dir.path() / "link");
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "dir");

  EXPECT_EQ(read_regular_file(dir.path() / "plain").value(), "content");
  // Both links give the same error although one leads to an ordinary file: being a link is reason
  // enough for refusal, whatever it points to.
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"link", "Too many levels of symbolic links (os error 40)"},
      {"zero", "Too many levels of symbolic links (os error 40)"},
      {"fifo", "not a regular file"},
      {"dir", "not a regular file"},
      {"missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : refused) {
    // The result has two layers: the outer one is empty if the read did not finish within 5
    // seconds, the inner one holds the content or the error.
    const auto read = support::finishes_within(
        std::chrono::seconds(5), [&] { return read_regular_file(dir.path() / c.name); },
        [&] { support::release_fifo(dir.path() / c.name); });
    ASSERT_TRUE(read) << c.name << " blocked the reader";
    ASSERT_FALSE(*read) << c.name;
    EXPECT_EQ(read->error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace larkspire::sys
