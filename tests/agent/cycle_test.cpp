/*
 * Checks which periodic work falls due on a given cycle number, and how long to wait after a cycle
 * that failed or succeeded. The failure count belongs to the caller and is passed by reference, so
 * successive calls to retry_delay build on each other. A LogCapture is set up before the first
 * failure because a failure writes a warning, which one test reads back.
 */
#include "agent/cycle.h"

#include <gtest/gtest.h>

#include <limits>

#include "log/log.h"
#include "support/log_capture.h"

namespace larkspire::agent {
namespace {

TEST(CycleTest, DueArithmeticWithDefaultsAndZero) {
  // refresh every 10, update check every 120, poll every cycle.
  const struct {
    std::uint64_t cycle;
    bool refresh, update, poll;
  } cases[] = {{0, true, true, true},   {1, false, false, true},  {9, false, false, true},
               {10, true, false, true}, {119, false, false, true}, {120, true, true, true},
               {240, true, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_due(c.cycle, 10), c.refresh) << c.cycle;
    EXPECT_EQ(is_due(c.cycle, 120), c.update) << c.cycle;
    EXPECT_EQ(is_due(c.cycle, 1), c.poll) << c.cycle;
  }
  // With a period of 0 the work is due on these cycles too, up to the largest count; a bare modulo
  // by the period would divide by zero.
  for (const std::uint64_t cycle : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7},
                                    std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_TRUE(is_due(cycle, 0)) << cycle;
  }
}

TEST(CycleTest, RetryDelayDoublesToCapAndSuccessRestoresInterval) {
  support::LogCapture logs;
  std::uint32_t failures = 0;
  const config::Seconds interval{300};
  const std::uint64_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 256, 256};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // The count goes up first and the wait is 2 to that power: failure 3 gives 8, failure 8 gives
    // 256, and failures 9 and 10 stay there.
    EXPECT_EQ(retry_delay(false, failures, interval).count(), expected[i]);
    EXPECT_EQ(failures, i + 1);
  }
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), std::size(expected));
  EXPECT_NE(lines[0].find("\"level\":\"WARN\",\"fields\":{\"message\":\"backend_unavailable\","
                          "\"consecutive_failures\":1,\"retry_seconds\":2},"
                          "\"target\":\"larkspire_agent\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[2].find("\"consecutive_failures\":3,\"retry_seconds\":8"), std::string::npos);

  EXPECT_EQ(retry_delay(true, failures, interval), interval);
  EXPECT_EQ(failures, 0U);
  EXPECT_EQ(logs.lines().size(), std::size(expected)) << "success logs nothing";
}

TEST(CycleTest, FailureCounterSaturates) {
  support::LogCapture logs;
  // One more increment would wrap the count to 0 and start the waits from the bottom again. Held
  // at the maximum, it still gives 256, although the interval is just 30.
  std::uint32_t failures = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(retry_delay(false, failures, config::Seconds{30}).count(), 256U);
  EXPECT_EQ(failures, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace larkspire::agent
