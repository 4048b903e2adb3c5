// Cycle arithmetic and the failure backoff of the main loop.
#pragma once

#include <cstdint>

#include "config/agent_config.h"

namespace larkspire::agent {

// A job due every `every` cycles runs when the counter is a multiple of it; 0 behaves as 1,
// and the first cycle (0) runs every job.
constexpr bool is_due(std::uint64_t cycle, std::uint64_t every) {
  return cycle % (every == 0 ? 1 : every) == 0;
}

// The pause before the next cycle: the interval after a fully successful cycle, otherwise
// 2^n seconds for the n-th consecutive failure, capped at 256 s, with a "backend_unavailable"
// event. `consecutive_failures` saturates instead of wrapping.
config::Seconds retry_delay(bool success, std::uint32_t& consecutive_failures,
                            config::Seconds interval);

}  // namespace larkspire::agent
