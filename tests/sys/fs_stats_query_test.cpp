// The size-query helper kept across readings: one process answers reading after reading; it is
// replaced only when a call is left inside past a deadline (that one is abandoned and reaped once
// its call returns) or when it has died; it holds nothing but its channel; and an idle helper
// never outlives its owner, whether the owner lets it go or is killed.
#include "sys/fs_stats_query.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process_table.h"
#include "support/temp_dir.h"
#include "sys/child_process.h"

namespace larkspire::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Answers at once, but a path holding "hung" waits while `hold` exists (it runs in the helper
// process, so the test steers it through the file only).
FsStatsFunction size_held_by(const fs::path& hold) {
  return [hold](const char* path) -> base::Result<FsStats> {
    while (std::string(path).find("hung") != std::string::npos && fs::exists(hold)) {
      std::this_thread::sleep_for(10ms);
    }
    return FsStats{.total_bytes = 1000, .available_bytes = 400};
  };
}

// The process has ended: gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  for (const auto until = Clock::now() + bound; Clock::now() < until && !ended(pid);) {
    std::this_thread::sleep_for(10ms);
  }
  return ended(pid);
}

TEST(FsStatsHelperTest, OneHelperServesEveryReadingUntilACallIsLeftInside) {
  support::TempDir dir;
  const fs::path hold = dir.path() / "hold";
  support::write_file(hold, "");
  FsStatsHelper helper(size_held_by(hold));

  pid_t first = -1;
  for (int reading = 0; reading < 3; ++reading) {
    const auto queries = helper.run({"/a", "/b"}, 16, Clock::now() + 2s);
    ASSERT_NE(queries, nullptr);
    ASSERT_TRUE(queries->answer(1).has_value());
    EXPECT_EQ((*queries->answer(1))->total_bytes, 1000U);
    if (reading == 0) first = helper.pid();
    EXPECT_EQ(helper.pid(), first) << "reading " << reading << " forked another helper";
  }
  ASSERT_GT(first, 0);
  if (support::runs_under_emulator(first)) {
    std::cout << "descriptors not counted: under qemu-user the helper is the emulator, which "
                 "keeps descriptors of its own\n";
  } else {
    EXPECT_EQ(support::open_descriptors(first), 1U) << "the helper keeps its channel only";
  }

  // A call past the deadline: the reading has what answered, and that helper is let go.
  const auto stuck = helper.run({"/a", "/hung"}, 16, Clock::now() + 200ms);
  ASSERT_NE(stuck, nullptr);
  EXPECT_TRUE(stuck->answer(0).has_value());
  EXPECT_FALSE(stuck->answer(1).has_value());
  EXPECT_TRUE(stuck->inside(1));
  reap_abandoned_children();
  EXPECT_TRUE(is_abandoned(first));

  // The next reading is answered at once by a new helper, while the old call is still inside.
  const auto start = Clock::now();
  const auto next = helper.run({"/a"}, 15, Clock::now() + 2s);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->answer(0).has_value());
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_GT(helper.pid(), 0);
  EXPECT_NE(helper.pid(), first);
  EXPECT_TRUE(stuck->inside(1));

  // Once the call returns, its late answer is read and the old helper ends and is reaped.
  fs::remove(hold);
  for (int i = 0; i < 200 && stuck->inside(1); ++i) {
    std::this_thread::sleep_for(10ms);
    stuck->collect();
  }
  EXPECT_FALSE(stuck->inside(1));
  EXPECT_TRUE(stuck->answer(1).has_value());
  for (int i = 0; i < 200 && is_abandoned(first); ++i) {
    std::this_thread::sleep_for(10ms);
    reap_abandoned_children();
  }
  EXPECT_FALSE(is_abandoned(first));
}

TEST(FsStatsHelperTest, ADeadHelperIsReplacedAndAnIdleOneEndsWithItsOwner) {
  support::TempDir dir;
  pid_t replaced = -1;
  {
    FsStatsHelper helper(size_held_by(dir.path() / "hold"));
    ASSERT_NE(helper.run({"/a"}, 16, Clock::now() + 2s), nullptr);
    const pid_t killed = helper.pid();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(ends_within(killed, 2s));

    const auto queries = helper.run({"/a"}, 16, Clock::now() + 2s);
    ASSERT_NE(queries, nullptr);
    EXPECT_TRUE(queries->answer(0).has_value());
    replaced = helper.pid();
    EXPECT_GT(replaced, 0);
    EXPECT_NE(replaced, killed);
    EXPECT_EQ(::waitpid(killed, nullptr, WNOHANG), -1) << "the dead helper was reaped";
  }
  // Its owner let it go: it has ended and was reaped, not left behind.
  EXPECT_EQ(::waitpid(replaced, nullptr, WNOHANG), -1);
  EXPECT_FALSE(is_abandoned(replaced));

  // An owner killed outright (as the agent may be): its idle helper sees the channel close.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ::close(report[0]);
    FsStatsHelper helper(size_held_by(dir.path() / "hold"));
    const bool answered = helper.run({"/a"}, 16, Clock::now() + 2s) != nullptr;
    const pid_t pid = answered ? helper.pid() : -1;
    (void)!::write(report[1], &pid, sizeof(pid));
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t orphan = -1;
  const bool reported = ::read(report[0], &orphan, sizeof(orphan)) == sizeof(orphan);
  ::close(report[0]);
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  ASSERT_TRUE(reported);
  ASSERT_GT(orphan, 0);
  EXPECT_TRUE(ends_within(orphan, 2s)) << "the helper of a killed owner is still running";
}

}  // namespace
}  // namespace larkspire::sys
