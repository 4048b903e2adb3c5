#include "identity/sequence_numbers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace larkspire::identity {
namespace {

namespace fs = std::filesystem;

// Every write replaces the file by a rename, which gives it an inode of its own while the old
// file still exists: comparing after each step counts the writes.
ino_t identity_inode(const fs::path& dir) {
  struct stat info {};
  EXPECT_EQ(::stat((dir / "identity.json").c_str(), &info), 0);
  return info.st_ino;
}

std::uint64_t stored_next(const fs::path& dir) {
  return StateStore(dir).load_or_create().value().next_sequence;
}

TEST(SequenceNumbersTest, AThousandBatchesWriteTheIdentityOncePerBlockOfNumbers) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  AgentState state = store.load_or_create().value();
  SequenceNumbers sequence(store, state);
  int writes = 0;
  ino_t inode = identity_inode(tmp.path());
  for (std::uint64_t expected = 0; expected < 1000; ++expected) {
    const auto number = sequence.take();
    ASSERT_TRUE(number) << number.error().message();
    ASSERT_EQ(*number, expected) << "unique and increasing, from the stored value";
    // What a crash now would leave: a restart starts above every number handed out.
    ASSERT_GT(stored_next(tmp.path()), *number);
    if (const ino_t now = identity_inode(tmp.path()); now != inode) {
      ++writes;
      inode = now;
    }
  }
  // 1,000 numbers in blocks of 128.
  EXPECT_EQ(writes, 8);
  EXPECT_EQ(stored_next(tmp.path()), 1024U);
}

TEST(SequenceNumbersTest, ARestartGoesOnAfterTheLastNumberWhenSettledAndAboveTheBlockOtherwise) {
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "orderly end" : "crash");
    support::TempDir tmp;
    {
      const StateStore store(tmp.path());
      AgentState state = store.load_or_create().value();
      SequenceNumbers sequence(store, state);
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(sequence.take());
      if (settled) {
        ASSERT_TRUE(sequence.settle());
      }
    }
    const StateStore store(tmp.path());
    AgentState state = store.load_or_create().value();
    SequenceNumbers sequence(store, state);
    // Numbers 0 to 4 were used; a crash skips the rest of the block, never more.
    EXPECT_EQ(sequence.take().value(), settled ? 5U : 128U);
  }
}

TEST(SequenceNumbersTest, AFailedReservationHandsOutNothingAndTheNumberComesAgain) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  AgentState state = store.load_or_create().value();
  SequenceNumbers sequence(store, state);
  // A directory where the temporary identity goes makes the save fail.
  fs::create_directory(tmp.path() / "identity.json.tmp");
  EXPECT_THAT(sequence.take(), support::FailsWith("failed to write temporary agent identity"));
  EXPECT_EQ(state.next_sequence, 0U);
  EXPECT_EQ(stored_next(tmp.path()), 0U);
  fs::remove(tmp.path() / "identity.json.tmp");
  EXPECT_EQ(sequence.take().value(), 0U);
  EXPECT_EQ(stored_next(tmp.path()), 128U);
}

TEST(SequenceNumbersTest, TheLargestNumberIsHandedOutAgainAndNeverWraps) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  AgentState state = store.load_or_create().value();
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  state.next_sequence = kLargest - 1;
  ASSERT_TRUE(store.save(state));
  SequenceNumbers sequence(store, state);
  EXPECT_EQ(sequence.take().value(), kLargest - 1);
  EXPECT_EQ(stored_next(tmp.path()), kLargest);
  EXPECT_EQ(sequence.take().value(), kLargest);
  EXPECT_EQ(sequence.take().value(), kLargest);
  ASSERT_TRUE(sequence.settle());
  EXPECT_EQ(stored_next(tmp.path()), kLargest);
}

}  // namespace
}  // namespace larkspire::identity
