#include "sys/fs_stats_query.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/child_process.h"
#include "sys/keep_alive.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {

// The agent's end of one helper's channel: requests go out, answers come back.
struct FsStatsHelperProcess {
  pid_t pid = -1;
  OwnedFd channel;
  std::string pending;  // an answer not yet read whole
  bool closed = false;  // the helper has closed its end: it has ended or is ending
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a helper that has closed its end (or was told to end while idle) is waited for.
constexpr std::chrono::milliseconds kEndGrace{100};
// A request's path longer than this is not ours: the helper stops.
constexpr std::uint32_t kMaxPathBytes = 1U << 20U;

// One answer of the helper.
struct Record {
  std::uint32_t index;
  std::uint32_t kind;
  std::uint64_t total_bytes;
  std::uint64_t available_bytes;
};
constexpr std::uint32_t kStarted = 0;
constexpr std::uint32_t kAnswered = 1;
constexpr std::uint32_t kFailed = 2;

// A request: the path count and the concurrency, then each path as its length and its bytes.
std::string encode_request(const std::vector<std::string>& paths, std::size_t concurrency) {
  std::string out;
  const auto put = [&out](std::uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
  };
  put(static_cast<std::uint32_t>(paths.size()));
  put(static_cast<std::uint32_t>(std::max<std::size_t>(concurrency, 1)));
  for (const std::string& path : paths) {
    put(static_cast<std::uint32_t>(path.size()));
    out += path;
  }
  return out;
}

// The helper keeps only its channel: holding the agent's sockets, log stream or files for as
// long as a call is stuck would keep them open after the agent has gone.
void keep_only(int kept) {
  const auto close_between = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    rlimit limit{};
    const unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last
                             ? static_cast<unsigned>(limit.rlim_cur)
                             : std::min(last, 65536U);
    for (unsigned fd = first; fd <= end && fd < last + 1; ++fd) ::close(static_cast<int>(fd));
  };
  const auto fd = static_cast<unsigned>(kept);
  if (fd > 0) close_between(0, fd - 1);
  close_between(fd + 1, ~0U);
}

// The helper's state, shared by its main thread (which reads requests) and its workers.
class HelperWork {
 public:
  HelperWork(const FsStatsFunction& query, int channel) : query_(query), channel_(channel) {}

  // Reads one request and queues its paths; false once the agent has closed its end (or sent
  // something that is not a request): then nothing more is started.
  bool take_request() {
    std::uint32_t count = 0;
    std::uint32_t limit = 0;
    if (!read_exact(&count, sizeof(count)) || !read_exact(&limit, sizeof(limit))) {
      return false;
    }
    std::deque<std::pair<std::uint32_t, std::string>> jobs;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t size = 0;
      if (!read_exact(&size, sizeof(size)) || size > kMaxPathBytes) return false;
      std::string path(size, '\0');
      if (!read_exact(path.data(), size)) return false;
      jobs.emplace_back(i, std::move(path));
    }
    {
      const std::lock_guard lock(mutex_);
      jobs_ = std::move(jobs);
      limit_ = std::max<std::uint32_t>(limit, 1);
    }
    ready_.notify_all();
    return true;
  }

  [[nodiscard]] std::size_t limit() const {
    const std::lock_guard lock(mutex_);
    return limit_;
  }
  [[nodiscard]] std::size_t queued() const {
    const std::lock_guard lock(mutex_);
    return jobs_.size();
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      jobs_.clear();
    }
    ready_.notify_all();
  }

  // A worker: takes queued paths while no more than the limit are in progress. With
  // `until_idle` it returns once the queue is empty (the main thread's fallback when no worker
  // thread could be started); otherwise only once stopped. A call's answer is held back and
  // sent with the "started" record of the worker's next call, in one send and so one wake-up
  // of the agent; it goes alone only when the worker has nothing more to start. Either way it
  // leaves before the worker enters another call that may hang.
  void work(bool until_idle) {
    std::optional<Record> answer;
    for (;;) {
      Job job;
      const bool kept = answer && keep_slot(job);
      if (answer && !kept) {
        ready_.notify_one();
        if (!send_records(&*answer, 1)) return stop();  // the agent has gone
        answer.reset();
      }
      if (!kept && !take(job, until_idle)) return;
      std::array<Record, 2> out{};
      std::size_t count = 0;
      if (answer) out[count++] = *answer;
      out[count++] = {job.first, kStarted, 0, 0};
      answer.reset();
      if (!send_records(out.data(), count)) {
        release_slot();
        return stop();
      }
      const base::Result<FsStats> result = query_(job.second.c_str());
      answer = Record{job.first, result ? kAnswered : kFailed, result ? result->total_bytes : 0,
                      result ? result->available_bytes : 0};
    }
  }

 private:
  using Job = std::pair<std::uint32_t, std::string>;

  // Reads through a buffer: a request of thousands of paths in a few reads, not two a path.
  // What is read ahead stays for the next request.
  bool read_exact(void* out, std::size_t size) {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
      if (in_begin_ == in_end_) {
        const ssize_t n = ::read(channel_, in_.data(), in_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in_begin_ = 0;
        in_end_ = static_cast<std::size_t>(n);
      }
      const std::size_t part = std::min(size, in_end_ - in_begin_);
      std::memcpy(at, in_.data() + in_begin_, part);
      in_begin_ += part;
      at += part;
      size -= part;
    }
    return true;
  }

  // Waits for a queued path and a free slot; false once stopped (or idle with `until_idle`).
  bool take(Job& job, bool until_idle) {
    std::unique_lock lock(mutex_);
    if (until_idle && jobs_.empty()) return false;
    ready_.wait(lock, [this] { return stopped_ || (!jobs_.empty() && active_ < limit_); });
    if (stopped_) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    ++active_;
    return true;
  }

  // The next queued path for a worker whose call has just returned, keeping its slot, without
  // waiting; otherwise the slot is given back.
  bool keep_slot(Job& job) {
    const std::lock_guard lock(mutex_);
    if (!stopped_ && !jobs_.empty() && active_ <= limit_) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
      return true;
    }
    --active_;
    return false;
  }

  void release_slot() {
    const std::lock_guard lock(mutex_);
    --active_;
  }

  bool send_records(const Record* records, std::size_t count) {
    const std::lock_guard lock(send_mutex_);
    const auto* at = reinterpret_cast<const char*>(records);
    std::size_t left = sizeof(Record) * count;
    while (left > 0) {
      const ssize_t n = ::send(channel_, at, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  const FsStatsFunction& query_;
  const int channel_;
  std::array<char, 65536> in_{};
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::size_t limit_ = 1;
  std::size_t active_ = 0;
  bool stopped_ = false;
  std::mutex send_mutex_;
};

// The helper process. It is a fork of a process that may have other threads; glibc makes
// allocation and thread creation safe in such a child. Its worker threads are started as
// requests need them and kept for the next: one stuck in a call holds only itself.
[[noreturn]] void run_helper(const FsStatsFunction& query, int channel) {
  // Signals stay with the agent: an interrupt meant for it must not run its handler here.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  keep_only(channel);
  // Named for what it does, so ps and the service manager's list of left-over processes say so.
  ::prctl(PR_SET_NAME, "larkspire-sizes");

  HelperWork work(query, channel);
  std::vector<std::thread> threads;
  while (work.take_request()) {
    const std::size_t wanted = std::min(work.limit(), work.queued());
    while (threads.size() < wanted) {
      try {
        threads.emplace_back([&work] { work.work(false); });
      } catch (const std::system_error&) {
        break;  // fewer workers, the same work
      }
    }
    if (threads.empty()) work.work(true);
  }
  work.stop();
  for (std::thread& thread : threads) thread.join();
  ::_exit(0);
}

// Writes the whole request by `deadline`; false when the helper has gone or did not take it.
bool send_request(const FsStatsHelperProcess& helper, const std::string& request,
                  Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n =
        ::send(helper.channel.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    keep_alive();
    const auto slice =
        keep_alive_slice(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    pollfd watched{helper.channel.get(), POLLOUT, 0};
    ::poll(&watched, 1, static_cast<int>(slice.count()));
  }
  return true;
}

// Tells the helper to start no more calls. One that has ended is reaped; one with a call
// inside is left to reap_abandoned_children.
void let_go(FsStatsHelperProcess& helper) {
  ::shutdown(helper.channel.get(), SHUT_WR);
  if (helper.closed) {
    reap_or_abandon(helper.pid, kEndGrace);
  } else {
    abandon_child(helper.pid);
  }
}

}  // namespace

FsStatsQueries::FsStatsQueries(std::size_t count)
    : states_(count, State::kWaiting), answers_(count) {}

void FsStatsQueries::collect() {
  if (left_ != nullptr) read_available(*left_);
}

bool FsStatsQueries::inside(std::size_t i) const {
  return left_ != nullptr && !left_->closed && states_[i] == State::kInside;
}

const std::optional<base::Result<FsStats>>& FsStatsQueries::answer(std::size_t i) const {
  return answers_[i];
}

bool FsStatsQueries::all_answered() const {
  return std::all_of(states_.begin(), states_.end(), [](State s) { return s == State::kAnswered; });
}

void FsStatsQueries::read_available(FsStatsHelperProcess& helper) {
  std::array<char, 4096> chunk{};
  while (!helper.closed) {
    const ssize_t n = ::read(helper.channel.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      helper.closed = true;
      return;
    }
    std::string& pending = helper.pending;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t used = 0;
    for (; pending.size() - used >= sizeof(Record); used += sizeof(Record)) {
      Record record{};
      std::memcpy(&record, pending.data() + used, sizeof(record));
      if (record.index >= states_.size()) continue;
      if (record.kind == kStarted) {
        if (states_[record.index] == State::kWaiting) states_[record.index] = State::kInside;
        continue;
      }
      states_[record.index] = State::kAnswered;
      if (record.kind == kAnswered) {
        answers_[record.index] =
            FsStats{.total_bytes = record.total_bytes, .available_bytes = record.available_bytes};
      } else {
        answers_[record.index] = base::fail("the size query failed");
      }
    }
    pending.erase(0, used);
  }
}

FsStatsHelper::FsStatsHelper(FsStatsFunction query) : query_(std::move(query)) {}

FsStatsHelper::~FsStatsHelper() {
  if (current_ == nullptr) return;
  // Its end of the channel reads as closed: an idle helper exits at once.
  current_->channel.reset();
  reap_or_abandon(current_->pid, kEndGrace);
}

pid_t FsStatsHelper::pid() const { return current_ == nullptr ? -1 : current_->pid; }

void FsStatsHelper::forget_if_dead() {
  if (current_ == nullptr) return;
  // An idle helper sends nothing; reading its end tells whether it is still there.
  FsStatsQueries none(0);
  none.read_available(*current_);
  if (!current_->closed) return;
  reap_or_abandon(current_->pid, kEndGrace);
  current_.reset();
}

void FsStatsHelper::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  OwnedFd ours(ends[0]);
  OwnedFd theirs(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) run_helper(query_, theirs.get());
  theirs.reset();
  ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
  current_ = std::make_shared<FsStatsHelperProcess>();
  current_->pid = pid;
  current_->channel = std::move(ours);
}

std::shared_ptr<FsStatsQueries> FsStatsHelper::run(const std::vector<std::string>& paths,
                                                   std::size_t concurrency,
                                                   Clock::time_point deadline) {
  forget_if_dead();
  const std::string request = encode_request(paths, concurrency);
  std::shared_ptr<FsStatsQueries> queries;
  // A helper may die between the look above and its answers (a killed process keeps its end of
  // the channel open until its last thread has gone): then one new helper is asked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (current_ == nullptr) start();
    if (current_ == nullptr) return nullptr;
    if (!send_request(*current_, request, deadline)) {
      let_go(*current_);
      current_.reset();
      if (attempt == 1) return nullptr;
      continue;
    }
    queries = std::make_shared<FsStatsQueries>(paths.size());
    queries->read_available(*current_);
    while (!current_->closed && !queries->all_answered()) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      keep_alive();
      // Waking early for the keep-alive never moves the deadline.
      const auto slice =
          keep_alive_slice(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      pollfd watched{current_->channel.get(), POLLIN, 0};
      ::poll(&watched, 1, static_cast<int>(slice.count()));
      queries->read_available(*current_);
    }
    if (queries->all_answered()) return queries;  // the helper is idle again: kept
    if (!current_->closed || attempt == 1 || Clock::now() >= deadline) break;
    let_go(*current_);
    current_.reset();
  }

  // A call still inside (or the helper gone): this helper takes no more readings.
  let_go(*current_);
  if (!current_->closed) queries->left_ = current_;
  current_.reset();
  return queries;
}

}  // namespace larkspire::sys
