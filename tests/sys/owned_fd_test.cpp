// The owned descriptor closes exactly what it holds, once, and hands ownership over on a move.
#include "sys/owned_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace larkspire::sys {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(OwnedFdTest, ClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    OwnedFd read_end(fds[0]);
    OwnedFd moved(std::move(read_end));
    EXPECT_FALSE(read_end.open());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(moved.get(), fds[0]);
    OwnedFd write_end(fds[1]);
    EXPECT_TRUE(write_end.close().has_value());
    EXPECT_FALSE(write_end.open());
    EXPECT_FALSE(is_open(fds[1]));
    EXPECT_TRUE(write_end.close().has_value()) << "closing an empty one is a no-op";
    EXPECT_TRUE(is_open(fds[0]));
  }
  EXPECT_FALSE(is_open(fds[0])) << "the destructor closed the moved-to holder";

  ASSERT_EQ(::pipe(fds), 0);
  OwnedFd kept(fds[0]);
  const int released = kept.release();
  kept.reset(fds[1]);
  kept.reset();
  EXPECT_TRUE(is_open(released)) << "a released descriptor is the caller's";
  EXPECT_FALSE(is_open(fds[1])) << "reset closes what was held";
  ::close(released);
}

}  // namespace
}  // namespace larkspire::sys
