// Size queries that may never return. A hard network mount whose server is gone, or a FUSE
// mount whose server read the request and went silent, blocks statvfs in an uninterruptible
// wait that even SIGKILL does not end, and a thread in such a call would hold the whole
// process: it could never exit. So the queries of one reading run in a helper process, a fork
// of the agent that runs each query on a thread of its own and reports every answer on a
// pipe. The agent waits for the answers until a deadline, then leaves the helper alone: it
// ends by itself once its calls have returned (or never), and is reaped without blocking.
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
#include "sys/owned_fd.h"

namespace larkspire::sys {

// What a size query runs in the helper; production passes fs_stats. It runs in another
// process: it can share nothing with the caller but what it was given.
using FsStatsFunction = std::function<base::Result<FsStats>(const char* path)>;

class FsStatsQueries {
 public:
  // Starts the helper for `paths`, with at most `concurrency` calls in progress at a time
  // (one at least). Empty when no process could be started.
  static std::shared_ptr<FsStatsQueries> start(std::vector<std::string> paths,
                                               const FsStatsFunction& query,
                                               std::size_t concurrency);
  ~FsStatsQueries();
  FsStatsQueries(const FsStatsQueries&) = delete;
  FsStatsQueries& operator=(const FsStatsQueries&) = delete;

  // The one place the agent waits for size queries: until every query has answered or
  // `deadline`, keep-alives going on. Then the helper is told to start no more calls, and is
  // reaped if it has ended or left to reap_abandoned_children otherwise.
  void wait(std::chrono::steady_clock::time_point deadline);
  // Takes the answers that have arrived since, without blocking.
  void collect();

  // Query `i` was started and has not returned, and may still: the helper is there.
  [[nodiscard]] bool inside(std::size_t i) const;
  // The call's result once it has returned in time to be reported (nothing otherwise).
  [[nodiscard]] const std::optional<base::Result<FsStats>>& answer(std::size_t i) const;

 private:
  enum class State { kWaiting, kInside, kAnswered };
  FsStatsQueries(pid_t helper, OwnedFd answers, OwnedFd go_on, std::size_t count);
  // Reads what the pipe holds; false once the helper has closed it.
  void read_available();

  pid_t helper_;
  OwnedFd answers_;
  OwnedFd go_on_;  // closed to tell the helper to start no more calls
  bool closed_ = false;
  std::vector<State> states_;
  std::vector<std::optional<base::Result<FsStats>>> answers_by_query_;
  std::string pending_;  // a record not yet read whole
};

}  // namespace larkspire::sys
