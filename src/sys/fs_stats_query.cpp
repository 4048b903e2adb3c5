#include "sys/fs_stats_query.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/child_process.h"
#include "sys/keep_alive.h"

namespace larkspire::sys {
namespace {

using Clock = std::chrono::steady_clock;

// One message of the helper; smaller than PIPE_BUF, so the writes of its threads never mix.
struct Record {
  std::uint32_t index;
  std::uint32_t kind;
  std::uint64_t total_bytes;
  std::uint64_t available_bytes;
};
constexpr std::uint32_t kStarted = 0;
constexpr std::uint32_t kAnswered = 1;
constexpr std::uint32_t kFailed = 2;

// The helper keeps only its two pipes: holding the agent's sockets, log stream or files for
// as long as a call is stuck would keep them open after the agent has gone.
void keep_only(int a, int b) {
  const auto lo = static_cast<unsigned>(std::min(a, b));
  const auto hi = static_cast<unsigned>(std::max(a, b));
  const auto close_between = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    rlimit limit{};
    const unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last
                             ? static_cast<unsigned>(limit.rlim_cur)
                             : std::min(last, 65536U);
    for (unsigned fd = first; fd <= end && fd < last + 1; ++fd) ::close(static_cast<int>(fd));
  };
  if (lo > 0) close_between(0, lo - 1);
  close_between(lo + 1, hi - 1);
  close_between(hi + 1, ~0U);
}

void send(int out, const Record& record) {
  while (::write(out, &record, sizeof(record)) < 0 && errno == EINTR) {
  }
}

// Whether the agent has closed its end: no more calls are to be started.
bool told_to_stop(int go_on) {
  pollfd watched{go_on, POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

// The helper process. It is a fork of a process that may have other threads; glibc makes
// allocation and thread creation safe in such a child.
[[noreturn]] void run_helper(const std::vector<std::string>& paths, const FsStatsFunction& query,
                             std::size_t concurrency, int out, int go_on) {
  // Signals stay with the agent: an interrupt meant for it must not run its handler here.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  keep_only(out, go_on);

  std::mutex mutex;
  std::condition_variable slot_freed;
  std::size_t running = 0;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      while (running >= concurrency && !told_to_stop(go_on)) {
        slot_freed.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
    if (told_to_stop(go_on)) break;
    send(out, {static_cast<std::uint32_t>(i), kStarted, 0, 0});
    {
      const std::lock_guard lock(mutex);
      ++running;
    }
    try {
      threads.emplace_back([&, i] {
        const base::Result<FsStats> result = query(paths[i].c_str());
        send(out, {static_cast<std::uint32_t>(i), result ? kAnswered : kFailed,
                   result ? result->total_bytes : 0, result ? result->available_bytes : 0});
        const std::lock_guard lock(mutex);
        --running;
        slot_freed.notify_one();
      });
    } catch (const std::system_error&) {
      send(out, {static_cast<std::uint32_t>(i), kFailed, 0, 0});
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  ::_exit(0);
}

}  // namespace

std::shared_ptr<FsStatsQueries> FsStatsQueries::start(std::vector<std::string> paths,
                                                      const FsStatsFunction& query,
                                                      std::size_t concurrency) {
  int answers[2];
  int go_on[2];
  if (::pipe2(answers, O_CLOEXEC) != 0) return nullptr;
  OwnedFd answers_read(answers[0]);
  OwnedFd answers_write(answers[1]);
  if (::pipe2(go_on, O_CLOEXEC) != 0) return nullptr;
  OwnedFd go_on_read(go_on[0]);
  OwnedFd go_on_write(go_on[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    run_helper(paths, query, std::max<std::size_t>(concurrency, 1), answers_write.get(),
               go_on_read.get());
  }
  ::fcntl(answers_read.get(), F_SETFL, O_NONBLOCK);
  return std::shared_ptr<FsStatsQueries>(
      new FsStatsQueries(pid, std::move(answers_read), std::move(go_on_write), paths.size()));
}

FsStatsQueries::FsStatsQueries(pid_t helper, OwnedFd answers, OwnedFd go_on, std::size_t count)
    : helper_(helper),
      answers_(std::move(answers)),
      go_on_(std::move(go_on)),
      states_(count, State::kWaiting),
      answers_by_query_(count) {}

FsStatsQueries::~FsStatsQueries() = default;

void FsStatsQueries::wait(std::chrono::steady_clock::time_point deadline) {
  const auto all_answered = [this] {
    return std::all_of(states_.begin(), states_.end(),
                       [](State s) { return s == State::kAnswered; });
  };
  read_available();
  while (!closed_ && !all_answered()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    keep_alive();
    // Waking early for the keep-alive never moves the deadline.
    const auto slice =
        keep_alive_slice(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    pollfd watched{answers_.get(), POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(slice.count()));
    read_available();
  }
  go_on_.reset();
  if (closed_ || all_answered()) {
    // It has ended or is about to: nothing is left for it to do but exit.
    reap_or_abandon(helper_, std::chrono::milliseconds(100));
  } else {
    abandon_child(helper_);
  }
}

void FsStatsQueries::collect() { read_available(); }

bool FsStatsQueries::inside(std::size_t i) const {
  return !closed_ && states_[i] == State::kInside;
}

const std::optional<base::Result<FsStats>>& FsStatsQueries::answer(std::size_t i) const {
  return answers_by_query_[i];
}

void FsStatsQueries::read_available() {
  std::array<char, 4096> chunk{};
  while (!closed_) {
    const ssize_t n = ::read(answers_.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      closed_ = true;
      return;
    }
    pending_.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t used = 0;
    for (; pending_.size() - used >= sizeof(Record); used += sizeof(Record)) {
      Record record{};
      std::memcpy(&record, pending_.data() + used, sizeof(record));
      if (record.index >= states_.size()) continue;
      if (record.kind == kStarted) {
        if (states_[record.index] == State::kWaiting) states_[record.index] = State::kInside;
        continue;
      }
      states_[record.index] = State::kAnswered;
      if (record.kind == kAnswered) {
        answers_by_query_[record.index] =
            FsStats{.total_bytes = record.total_bytes, .available_bytes = record.available_bytes};
      } else {
        answers_by_query_[record.index] = base::fail("the size query failed");
      }
    }
    pending_.erase(0, used);
  }
}

}  // namespace larkspire::sys
