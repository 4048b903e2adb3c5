/*
 * Compares a descriptor with "device:inode" texts built from the fstat result of a real file. The
 * exact pair is accepted, while changed numbers, stray characters, missing parts and a closed
 * descriptor are turned down.
 */
#include "sys/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

TEST(JournalStreamTest, OnlyTheExactDeviceAndInodeOfTheDescriptorMatch) {
  support::TempDir dir;
  const std::string path = (dir.path() / "stream").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string dev = std::to_string(info.st_dev);
  const std::string ino = std::to_string(info.st_ino);
  // The swapped pair's expected result is computed, because it is a true match if both numbers
  // happen to be equal. The long run of nines does not fit in 64 bits and must be refused, not
  // wrapped.
  const struct {
    std::string text;
    bool matches;
  } cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(info.st_ino + 1), false},
      {std::to_string(info.st_dev + 1) + ":" + ino, false},
      {ino + ":" + dev, info.st_dev == info.st_ino},
      {dev + ":" + ino + ":", false},
      {dev + ":" + ino + "\n", false},
      {" " + dev + ":" + ino, false},
      {"+" + dev + ":" + ino, false},
      {dev + ":+" + ino, false},
      {dev + ino, false},
      {":" + ino, false},
      {dev + ":", false},
      {"", false},
      {"99999999999999999999999:" + ino, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_journal_stream(fd, c.text), c.matches) << c.text;
  }
  ::close(fd);
  // The text still holds the right numbers, so the closed descriptor alone decides the result.
  // Nothing may open another file in between, as it could be given the same number.
  EXPECT_FALSE(is_journal_stream(fd, dev + ":" + ino)) << "a closed descriptor";
}

}  // namespace
}  // namespace larkspire::sys
