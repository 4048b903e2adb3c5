/*
 * Counts pending updates by asking apt-get first and dnf second, and turns the count into a metric
 * and a snapshot. Each pass compares the package state key and the age of the last outcome, and
 * runs the tools only when that outcome can't be reused. Whatever is then remembered, fresh or
 * old, is what gets reported.
 */
#include "collectors/linux/updates.h"

#include <optional>
#include <utility>

#include "collectors/linux/package_state_key.h"
#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {

UpdateCount count_pending_updates(const ToolRunner& tools) {
  const ToolRun apt = tools.run_in_background("apt-get", {"--simulate", "upgrade"}, {0});
  if (apt.output) {
    return {.count = count_apt_updates(*apt.output), .timed_out = false, .interrupted = false};
  }
  // A stop ends the whole count here, so dnf is not tried after it.
  if (apt.interrupted) return {.count = std::nullopt, .timed_out = false, .interrupted = true};
  // dnf check-update exits with 100 when updates are available and 0 when there are none, so both
  // are answers.
  const ToolRun dnf =
      tools.run_in_background("dnf", {"--cacheonly", "--quiet", "check-update"}, {0, 100});
  if (dnf.output) {
    return {.count = count_dnf_updates(*dnf.output),
            .timed_out = apt.timed_out,
            .interrupted = false};
  }
  return {.count = std::nullopt,
          .timed_out = apt.timed_out || dnf.timed_out,
          .interrupted = dnf.interrupted};
}

PendingUpdates::PendingUpdates(std::string root) : root_(std::move(root)) {}

void PendingUpdates::collect(const ToolRunner& tools, Clock::time_point now,
                             model::CollectorOutput& out) {
  std::string key = package_state_key(root_, tools);
  // The age limit is exclusive: nothing found at minute 0 is reused at minute 4 and computed again
  // at minute 5, while a count or a timeout lasts until minute 60.
  const bool reusable =
      last_ && last_->key == key && now >= last_->computed_at &&
      now - last_->computed_at <
          (last_->count.count || last_->count.timed_out ? kCountMaxAge : kNothingMaxAge);
  if (!reusable) {
    // The key is taken before the run, so a change made while the tools run is seen next time.
    UpdateCount count = count_pending_updates(tools);
    // The old outcome keeps its old key and time, so the next pass tries again.
    if (!count.interrupted) {
      last_ = Outcome{.key = std::move(key), .count = count, .computed_at = now};
    }
  }
  // Still empty only when no computation so far has finished without a stop.
  if (!last_) return;
  if (last_->count.count) append_update_count(*last_->count.count, out);
}

std::size_t count_apt_updates(std::string_view output) {
  std::size_t count = 0;
  for (const std::string_view line : output_lines(output)) {
    // The simulation also prints "Conf " lines for the same packages; counting those would double
    // the figure.
    if (line.starts_with("Inst ")) ++count;
  }
  return count;
}

std::size_t count_dnf_updates(std::string_view output) {
  std::size_t count = 0;
  for (const std::string_view line : output_lines(output)) {
    if (!line.empty() && line.find('.') != std::string_view::npos) ++count;
  }
  return count;
}

void append_update_count(std::size_t count, model::CollectorOutput& out) {
  out.metrics.push_back(model::MetricInput::make("os_update", "os_update.pending_count", "count",
                                                 static_cast<double>(count)));
  base::FreeForm data = base::FreeForm::object();
  data.set("pending_count", count);
  out.snapshots.push_back({.category = "os_update", .data = std::move(data), .observed_at = {}});
}

}  // namespace larkspire::collectors::linux
