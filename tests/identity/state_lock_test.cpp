/*
 * Takes and queries the lock on an agent's state directory, using real files below a temporary
 * directory. One test locks a path where nothing exists yet, the other puts a link or a FIFO under
 * the lock file's name. Both also ask running_agent, which must create nothing and must fail where
 * locking fails.
 */
#include "identity/state_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::identity {
namespace {

// lstat judges a link by itself, not by its target. The mask drops the file type, so a regular
// file's 0100600 gives 0600.
std::uint32_t mode_bits(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777U;
}

TEST(StateLockTest, TakesTheLockInAFreshDirectoryOwnerOnly) {
  support::TempDir dir;
  const auto state_dir = dir.path() / "a" / "state";
  EXPECT_FALSE(running_agent(state_dir).value().has_value()) << "nothing runs, nothing created";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));

  // The parent "a" is missing too, so both levels have to be created here.
  const auto lock = lock_state_directory(state_dir);
  ASSERT_TRUE(lock) << lock.error().report();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(mode_bits(state_dir), 0700U);
  EXPECT_EQ(mode_bits(state_dir / "agent.lock"), 0600U);
  // This process's own lock does not conflict with itself; other processes are the e2e's.
  EXPECT_FALSE(running_agent(state_dir).value().has_value());
}

TEST(StateLockTest, ALinkOrFifoUnderTheLockFileNameIsRefusedNotFollowed) {
  support::TempDir dir;
  const auto target = dir.path() / "elsewhere";
  support::write_file(target, "kept");
  for (const bool fifo : {false, true}) {
    const auto state_dir = dir.path() / (fifo ? "fifo" : "link");
    std::filesystem::create_directory(state_dir);
    if (fifo) {
      ASSERT_EQ(::mkfifo((state_dir / "agent.lock").c_str(), 0600), 0);
    } else {
      // The target exists, so a followed link would open it without an error.
      std::filesystem::create_symlink(target, state_dir / "agent.lock");
    }
    const auto lock = lock_state_directory(state_dir);
    ASSERT_FALSE(lock) << state_dir;
    EXPECT_EQ(lock.error().message(),
              "failed to lock agent state directory " + (state_dir / "agent.lock").string());
    EXPECT_FALSE(running_agent(state_dir)) << state_dir;
  }
  EXPECT_EQ(support::read_file(target), "kept");
}

}  // namespace
}  // namespace larkspire::identity
