// Size queries that may never return. A hard network mount whose server is gone, or a FUSE
// mount whose daemon stopped answering, blocks statvfs indefinitely; such a call runs on a
// thread of its own, and the agent's thread waits for it only until a deadline. The worker
// is detached and never joined (it may never come back); it shares nothing with the rest of
// the agent but its query's own state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "sys/fs_stats.h"

namespace larkspire::sys {

// What a size query runs on its worker thread; production passes fs_stats.
using FsStatsFunction = std::function<base::Result<FsStats>(const char* path)>;

class FsStatsQuery {
 public:
  // Starts `query(path)` on a new detached thread that blocks every signal, so signals keep
  // reaching the agent's own thread. Empty when no thread could be started.
  static std::shared_ptr<FsStatsQuery> start(std::string path, FsStatsFunction query);

  // True once the call has returned; never blocks.
  [[nodiscard]] bool answered();
  // The call's result once it has returned (nothing before).
  std::optional<base::Result<FsStats>> answer();

  FsStatsQuery(const FsStatsQuery&) = delete;
  FsStatsQuery& operator=(const FsStatsQuery&) = delete;

 private:
  FsStatsQuery() = default;
  friend void wait_for_answers(std::span<const std::shared_ptr<FsStatsQuery>>,
                               std::chrono::steady_clock::time_point);

  std::mutex mutex_;
  std::condition_variable answered_cv_;
  std::optional<base::Result<FsStats>> result_;
};

// The one place the agent waits for size queries: returns when every query has answered or
// at `deadline`, whichever comes first.
void wait_for_answers(std::span<const std::shared_ptr<FsStatsQuery>> queries,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace larkspire::sys
