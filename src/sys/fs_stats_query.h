// Size queries that may never return. A hard network mount whose server is gone, or a FUSE
// mount whose server read the request and went silent, blocks statvfs in an uninterruptible
// wait that even SIGKILL does not end, and a thread in such a call would hold the whole
// process: it could never exit. So the queries run in a helper process, a fork of the agent
// whose few threads take the paths in turn and report every answer on its channel. One helper
// serves reading after reading (a request and its answers per reading), so a reading costs a
// round trip, not a fork. When a reading's deadline passes with a call still inside, that
// helper is told to start nothing more and left alone: it ends by itself once its calls have
// returned (or never), is reaped without blocking, and the next reading starts a new one. An
// idle helper ends when the agent's end of the channel closes: at exit, at exec, or when the
// agent dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sys/fs_stats.h"

namespace larkspire::sys {

// What a size query runs in the helper; production passes fs_stats. It runs in another
// process: it can share nothing with the caller but what it was given.
using FsStatsFunction = std::function<base::Result<FsStats>(const char* path)>;

struct FsStatsHelperProcess;

// The queries of one reading, and what became of each.
class FsStatsQueries {
 public:
  explicit FsStatsQueries(std::size_t count);

  // Takes the answers that have arrived since, without blocking (late answers of a reading
  // whose helper was left with a call inside).
  void collect();

  // Query `i` was started and has not returned, and may still: its helper is there.
  [[nodiscard]] bool inside(std::size_t i) const;
  // The call's result once it has returned in time to be reported (nothing otherwise).
  [[nodiscard]] const std::optional<base::Result<FsStats>>& answer(std::size_t i) const;

 private:
  friend class FsStatsHelper;
  enum class State { kWaiting, kInside, kAnswered };
  [[nodiscard]] bool all_answered() const;
  // Reads what the channel holds, without blocking.
  void read_available(FsStatsHelperProcess& helper);

  // Set only once the helper was left with calls inside: their late answers come from it.
  std::shared_ptr<FsStatsHelperProcess> left_;
  std::vector<State> states_;
  std::vector<std::optional<base::Result<FsStats>>> answers_;
};

// The helper kept across readings.
class FsStatsHelper {
 public:
  explicit FsStatsHelper(FsStatsFunction query);
  ~FsStatsHelper();
  FsStatsHelper(const FsStatsHelper&) = delete;
  FsStatsHelper& operator=(const FsStatsHelper&) = delete;

  // The one place the agent waits for size queries: asks the helper (starting one when there
  // is none, or when the last one has died) for `paths` with at most `concurrency` calls in
  // progress (one at least), and waits until every query has answered or `deadline`,
  // keep-alives going on. A helper left with a call inside is told to start no more and is
  // left to reap_abandoned_children; the next call starts a new one. Empty when no helper
  // could be started or asked.
  std::shared_ptr<FsStatsQueries> run(const std::vector<std::string>& paths,
                                      std::size_t concurrency,
                                      std::chrono::steady_clock::time_point deadline);

  // The helper that would answer the next reading (-1 when there is none yet).
  [[nodiscard]] pid_t pid() const;

 private:
  // A helper that has died since its last reading is reaped and forgotten.
  void forget_if_dead();
  void start();

  FsStatsFunction query_;
  std::shared_ptr<FsStatsHelperProcess> current_;
};

}  // namespace larkspire::sys
