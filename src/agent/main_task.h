// The agent main task: start-up sequence, then the cycle loop.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace larkspire::agent {

// What a fatal error says about starting again with the same environment.
enum class FatalCause : std::uint8_t {
  // May pass by itself: the backend unreachable, another agent on the state directory, a
  // file that could not be written.
  kMayPass,
  // Cannot: an invalid value, no registration code on a host that is not registered, a
  // registration the backend refused (HTTP 4xx but 408 and 429).
  kCannotWork,
};

// Completes on a diagnostics run, SIGINT during a pause or a completed restart action;
// any error is fatal, and `cause` then tells which kind it is.
base::Result<void> run_main_task(FatalCause& cause);

}  // namespace larkspire::agent
