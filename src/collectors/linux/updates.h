// The number of pending operating-system updates, from apt-get or else dnf.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "collectors/linux/tool_runner.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// The count, or nothing; and whether a tool was ended by its time limit on the way.
struct UpdateCount {
  std::optional<std::size_t> count;
  bool timed_out = false;
  // A stop ended a tool's run: no answer, and nothing learnt about the tools.
  bool interrupted = false;
};

// Asks apt-get and, only when that gives nothing, dnf, each as background work (a long limit,
// low priority); no count when neither answers.
UpdateCount count_pending_updates(const ToolRunner& tools);

// The section, the one that keeps something between passes. A fresh count costs seconds of
// CPU (apt-get rebuilds its cache), so the outcome of the last computation, a count or
// nothing, is remembered under the package state key and reused while the key is unchanged:
// a count for at most an hour, so an edit that no stamp shows is still picked up, and nothing
// (both tools missing or failing) for at most five minutes. A run ended by its time limit has
// already held the cycle up for that long, so its nothing is kept for the hour as well. A
// reused count gives the same metric and snapshot as a fresh one. A run that a stop of the
// agent ended leaves the last outcome as it was, and its count is reported.
class PendingUpdates {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kCountMaxAge = std::chrono::hours(1);
  static constexpr Clock::duration kNothingMaxAge = std::chrono::minutes(5);

  // Reads the package managers' files under `root`.
  explicit PendingUpdates(std::string root);

  // `now` is the monotonic time of this pass; the tools run, and are looked up, through
  // `tools`.
  void collect(const ToolRunner& tools, Clock::time_point now, model::CollectorOutput& out);

 private:
  struct Outcome {
    std::string key;
    UpdateCount count;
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
