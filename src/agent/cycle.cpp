/*
 * Computes the pause after a cycle, keeping the failure count in a variable the caller owns.
 */
#include "agent/cycle.h"

#include <algorithm>
#include <limits>

#include "log/log.h"

namespace larkspire::agent {

config::Seconds retry_delay(bool success, std::uint32_t& consecutive_failures,
                            config::Seconds interval) {
  if (success) {
    consecutive_failures = 0;
    return interval;
  }
  if (consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
    ++consecutive_failures;
  }
  // One failure gives 2 s, three give 8 s, eight or more 256 s. The cap also keeps the shift below
  // the 64-bit width.
  const std::uint64_t seconds = std::uint64_t{1} << std::min<std::uint32_t>(consecutive_failures, 8);
  log::warn(log::kAgent, "backend_unavailable",
            {{"consecutive_failures", consecutive_failures}, {"retry_seconds", seconds}});
  return config::Seconds{seconds};
}

}  // namespace larkspire::agent
