/*
 * Counts how often a keep-alive hook fires while its thread sits in a pause, a child's run and a
 * size query. Each wait has to ping repeatedly and still end on its own schedule. One hook with a
 * 50 ms slice serves the whole test, so the counter is set back to zero before each later part.
 */
#include "sys/keep_alive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sys/child_process.h"
#include "sys/fs_stats_query.h"
#include "sys/interrupt_wait.h"

namespace larkspire::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A size function that answers after `delay`.
FsStatsFunction size_taking(std::chrono::milliseconds delay) {
  // The figures are left at their defaults, since the test looks only at whether and when an
  // answer comes.
  return [delay](const char* /*path*/) -> base::Result<FsStats> {
    std::this_thread::sleep_for(delay);
    return FsStats{};
  };
}

// The waits with a deadline of their own wake once per slice to ping, on the hook's thread
// only, and still end when they would have ended without it.
TEST(KeepAliveTest, WaitsPingOnTheOwningThreadAndKeepTheirDeadline) {
  // Declared before the hook, whose callback refers to it, so that it is destroyed after the hook.
  int pings = 0;
  const KeepAliveHook hook([&pings] { ++pings; }, 50ms);

  const auto pause_start = Clock::now();
  const auto paused = wait_for_interrupt(std::chrono::duration<std::uint64_t>{1});
  const auto paused_for = Clock::now() - pause_start;
  ASSERT_TRUE(paused);
  EXPECT_EQ(*paused, WaitOutcome::kElapsed);
  EXPECT_GE(paused_for, 1s);
  EXPECT_LT(paused_for, 1500ms);
  // One second holds about 20 slices of 50 ms; asking for half leaves room for a slow machine. The
  // half-second waits below ask for 5 of about 10 in the same way.
  EXPECT_GE(pings, 10) << "a one-second pause with a 50 ms slice";

  pings = 0;
  const auto child = run_child("/bin/sh", {"-c", "sleep 0.5"}, {.timeout = 5s});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code, 0);
  EXPECT_GE(pings, 5) << "half a second of a child's run";

  pings = 0;
  FsStatsHelper answering_helper(size_taking(500ms));
  const auto answering = answering_helper.run({"/"}, 1, Clock::now() + 5s);
  ASSERT_NE(answering, nullptr);
  EXPECT_TRUE(answering->answer(0).has_value());
  EXPECT_GE(pings, 5) << "half a second of waiting for a size query";

  pings = 0;
  // The call needs 2 s but the deadline comes after 500 ms, so the query is still unanswered when
  // run returns. Staying under 1 s shows that the deadline ended the wait, not the call.
  FsStatsHelper stuck_helper(size_taking(2s));
  const auto size_wait_start = Clock::now();
  const auto stuck = stuck_helper.run({"/"}, 1, size_wait_start + 500ms);
  ASSERT_NE(stuck, nullptr);
  const auto size_waited = Clock::now() - size_wait_start;
  EXPECT_FALSE(stuck->answer(0).has_value());
  EXPECT_TRUE(stuck->inside(0));
  EXPECT_GE(size_waited, 500ms);
  EXPECT_LT(size_waited, 1s) << "the pings never lengthen the size-query wait";
  EXPECT_GE(pings, 5);

  pings = 0;
  std::thread other([] {
    // This thread has no hook, so the slice comes back uncut at 10 s instead of 50 ms.
    EXPECT_EQ(keep_alive_slice(10s), 10s);
    keep_alive();
    (void)run_child("/bin/sh", {"-c", "sleep 0.3"}, {.timeout = 5s});
  });
  // The join must come before the count is read, so that everything the other thread did is
  // included.
  other.join();
  EXPECT_EQ(pings, 0) << "another thread never vouches for this one";
}

}  // namespace
}  // namespace larkspire::sys
