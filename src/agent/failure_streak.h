// Why the backend could not be reached, said once per cause: a run of failed cycles (a streak)
// logs WARN "backend_request_failed" with the failed operation and the whole error chain when
// it begins and whenever the cause changes, and INFO "backend_reachable" when a cycle succeeds
// again. A backend that stays down costs one line, not one per cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace larkspire::agent {

class FailureStreak {
 public:
  using Clock = std::chrono::steady_clock;

  // The first counted failure of a cycle. `step` names the operation when the error does not
  // (a buffered file that could not be read is no request).
  void failed(std::string_view step, const base::Error& error, Clock::time_point now);
  // The end of a cycle: a failed one lengthens the streak, a successful one ends it.
  void cycle_ended(bool ok, Clock::time_point now);

 private:
  std::optional<Clock::time_point> first_failure_;
  std::uint64_t failed_cycles_ = 0;
  std::string last_cause_;  // of the last event; empty outside a streak
};

// What makes two failures the same cause: the transport's error code or the reply's HTTP
// status, and only without either the outermost message (texts of transport errors carry
// timings, so they differ between equal failures).
std::string failure_cause(const base::Error& error);

}  // namespace larkspire::agent
