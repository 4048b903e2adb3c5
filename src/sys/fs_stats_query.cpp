#include "sys/fs_stats_query.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace larkspire::sys {
namespace {

// Blocks every signal on the calling thread while it lives, so a thread started meanwhile
// begins with all of them blocked (no window in which it could take the agent's SIGINT).
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

std::shared_ptr<FsStatsQuery> FsStatsQuery::start(std::string path, FsStatsFunction query) {
  std::shared_ptr<FsStatsQuery> state(new FsStatsQuery());
  try {
    const AllSignalsBlocked blocked;
    // The worker owns its path, its function and a share of the state: nothing it touches
    // goes away while it is still inside the call.
    std::thread([state, path = std::move(path), query = std::move(query)] {
      base::Result<FsStats> result = query(path.c_str());
      const std::lock_guard lock(state->mutex_);
      state->result_ = std::move(result);
      state->answered_cv_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return state;
}

bool FsStatsQuery::answered() {
  const std::lock_guard lock(mutex_);
  return result_.has_value();
}

std::optional<base::Result<FsStats>> FsStatsQuery::answer() {
  const std::lock_guard lock(mutex_);
  return result_;
}

void wait_for_answers(std::span<const std::shared_ptr<FsStatsQuery>> queries,
                      std::chrono::steady_clock::time_point deadline) {
  for (const auto& query : queries) {
    std::unique_lock lock(query->mutex_);
    if (!query->answered_cv_.wait_until(lock, deadline,
                                        [&] { return query->result_.has_value(); })) {
      return;  // the deadline has passed: the others get no more time either
    }
  }
}

}  // namespace larkspire::sys
