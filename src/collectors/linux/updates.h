// The number of pending operating-system updates, from apt-get or else dnf.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// Asks apt-get and, only when that gives nothing, dnf; nothing at all when neither answers.
std::optional<std::size_t> count_pending_updates();

// The section. A fresh count costs seconds of CPU (apt-get rebuilds its cache), so the outcome
// of the last computation, a count or nothing, is remembered under the package state key and
// reused while the key is unchanged: a count for at most an hour, so an edit that no stamp
// shows is still picked up, and nothing (both tools missing or failing) for at most five
// minutes. A reused count gives the same metric and snapshot as a fresh one.
class PendingUpdates {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kCountMaxAge = std::chrono::hours(1);
  static constexpr Clock::duration kNothingMaxAge = std::chrono::minutes(5);

  // Reads the package managers' files under `root`; the tools come from PATH.
  explicit PendingUpdates(std::string root);

  // `now` is the monotonic time of this pass.
  void collect(Clock::time_point now, model::CollectorOutput& out);

 private:
  struct Outcome {
    std::string key;
    std::optional<std::size_t> count;
    Clock::time_point computed_at;
  };

  std::string root_;
  std::optional<Outcome> last_;
};

// Lines of `apt-get --simulate upgrade` that begin with "Inst ".
std::size_t count_apt_updates(std::string_view output);

// Non-empty lines of `dnf check-update` that hold a full stop.
std::size_t count_dnf_updates(std::string_view output);

// The "os_update.pending_count" metric and the "os_update" snapshot, also for 0.
void append_update_count(std::size_t count, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
