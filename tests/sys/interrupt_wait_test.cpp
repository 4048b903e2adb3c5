#include "sys/interrupt_wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>

namespace larkspire::sys {
namespace {

using Seconds = std::chrono::duration<std::uint64_t>;

TEST(InterruptWaitTest, ShortPauseElapses) {
  auto outcome = wait_for_interrupt(Seconds{0});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, WaitOutcome::kElapsed);
}

TEST(InterruptWaitTest, SigintEndsALongPauseAtOnce) {
  // Installs the handler, then a signal sent to the whole process from another thread ends
  // an hour-long pause.
  ASSERT_TRUE(wait_for_interrupt(Seconds{0}));
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGINT);
  });
  auto outcome = wait_for_interrupt(Seconds{3600});
  sender.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, WaitOutcome::kInterrupted);
}

TEST(InterruptWaitTest, SigintDuringWorkIsHonouredAtTheNextPause) {
  ASSERT_TRUE(wait_for_interrupt(Seconds{0}));
  ASSERT_EQ(::raise(SIGINT), 0);
  auto outcome = wait_for_interrupt(Seconds{3600});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, WaitOutcome::kInterrupted);
}

}  // namespace
}  // namespace larkspire::sys
