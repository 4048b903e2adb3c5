/*
 * Checks two helpers for talking to a service manager: one turns the watchdog settings, passed in
 * as optional texts, into an interval, the other turns free text into a single status line. Both
 * take their input as arguments, so the tests are plain tables and need no environment or socket.
 */
#include "agent/service_notifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace larkspire::agent {
namespace {

using std::chrono::microseconds;

TEST(WatchdogIntervalTest, OnlyAPositiveNumberForThisProcessArmsIt) {
  constexpr std::uint32_t kOwn = 4242;
  struct Case {
    std::optional<std::string> usec;
    std::optional<std::string> pid;
    std::optional<microseconds> interval;
  };
  // An unset pid lets the interval through, but an empty one does not. The pid is compared as a
  // number, so 04242 matches 4242. The value 18446744073709551615 fits 64 unsigned bits but not
  // the signed count of microseconds, and the longer one fits neither.
  const std::vector<Case> cases = {
      {"60000000", std::nullopt, microseconds(60'000'000)},
      {"1", "4242", microseconds(1)},
      {"60000000", "04242", microseconds(60'000'000)},
      {"60000000", "4243", std::nullopt},
      {"60000000", "", std::nullopt},
      {"60000000", "4242x", std::nullopt},
      {std::nullopt, "4242", std::nullopt},
      {"0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5s", std::nullopt, std::nullopt},
      {"1e6", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watchdog_interval(c.usec, c.pid, kOwn), c.interval)
        << c.usec.value_or("(unset)") << " / " << c.pid.value_or("(unset)");
  }
}

TEST(StatusLineTest, OneLineOfValidTextWithinTheCap) {
  struct Case {
    std::string text;
    std::string line;
  };
  // Each control character becomes one space, so \r\t gives two, and the two bytes C2 85 give one
  // because they are a single character. A newline has to go, since a READY=1 on its own line
  // would be read as a separate message to the service manager.
  const std::vector<Case> cases = {
      {"cycle 3 completed", "cycle 3 completed"},
      {"failed: x\nREADY=1", "failed: x READY=1"},
      {"a\r\tb\x7f" "c", "a  b c"},
      {std::string("nul\0here", 8), "nul here"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"c1 \xc2\x85 next", "c1   next"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_line(c.text), c.line) << c.text;

  // Cut on a character boundary, never inside a sequence.
  std::string long_text(kMaxStatusBytes - 1, 'a');
  // One byte is left under the cap and the next character needs two, so it is dropped whole and
  // the line ends one byte short. The tail is not moved up into the gap.
  long_text += "\xc3\xa9tail";
  EXPECT_EQ(status_line(long_text), std::string(kMaxStatusBytes - 1, 'a'));
  // With single-byte characters the cut falls exactly on the cap.
  EXPECT_EQ(status_line(std::string(1000, 'b')).size(), kMaxStatusBytes);
}

}  // namespace
}  // namespace larkspire::agent
