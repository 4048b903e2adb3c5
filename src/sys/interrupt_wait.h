// Waiting for the interrupt signal (SIGINT) with a deadline.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.h"

namespace larkspire::sys {

enum class WaitOutcome : std::uint8_t { kElapsed, kInterrupted };

// Sleeps for `pause` or until SIGINT arrives, whichever comes first. The first call installs
// the SIGINT handler; before it SIGINT keeps its default effect. A SIGINT that arrives later,
// while the caller is busy, is remembered and ends the next wait at once. Other signals,
// SIGTERM included, are never touched.
base::Result<WaitOutcome> wait_for_interrupt(std::chrono::duration<std::uint64_t> pause);

// Whether a SIGINT arrived that no wait has taken yet. It stays pending until the next wait,
// which ends at once; false before the first wait installed the handler.
bool interrupt_pending();

// Readable while an interrupt is pending, for waits that end early on a stop; -1 before the
// first wait.
int interrupt_fd();

}  // namespace larkspire::sys
