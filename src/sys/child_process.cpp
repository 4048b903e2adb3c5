#include "sys/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "sys/child_environment.h"
#include "sys/interrupt_wait.h"
#include "sys/keep_alive.h"
#include "sys/owned_fd.h"
#include "sys/process_priority.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace larkspire::sys {
namespace {

using Clock = std::chrono::steady_clock;

using Fd = OwnedFd;

// One output pipe: what arrived, up to the cap; the rest is read and dropped so the child
// never blocks on a full pipe.
struct Stream {
  Fd fd;
  std::string* kept;
  bool* truncated;
  std::size_t cap;

  // Reads what is there; closes the descriptor at end of file or on error.
  void read_available() {
    std::array<char, 65536> chunk{};
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        fd.reset();
        return;
      }
      const auto got = static_cast<std::size_t>(n);
      const std::size_t room = cap - std::min(cap, kept->size());
      kept->append(chunk.data(), std::min(room, got));
      if (got > room) *truncated = true;
    }
  }
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }

  // The child's descriptors 0..2 and nothing else; its own process group; a clean signal
  // state, so ignored or blocked signals of the agent do not leak into tools.
  int prepare(int out_write, int err_write) {
    int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, out_write, 1);
    if (rc == 0) {
      rc = err_write >= 0
               ? ::posix_spawn_file_actions_adddup2(&actions_, err_write, 2)
               : ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr_, 0);
    if (rc == 0) {
      rc = ::posix_spawnattr_setflags(
          &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return rc;
  }

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

tl::unexpected<ChildFailure> failure(ChildStep step, int errnum) {
  return tl::unexpected(ChildFailure{step, base::system_error(errnum)});
}

// Whether the child has ended, without reaping it: a zombie keeps its pid, so the group id
// stays ours to signal until the final wait.
tl::expected<bool, int> has_exited(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return tl::unexpected(errno);
  }
}

// Children killed but not yet ended. Only their pids are kept: the kernel holds the rest.
struct Abandoned {
  std::mutex mutex;
  std::vector<pid_t> pids;
};

Abandoned& abandoned_children() {
  static Abandoned list;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
  return list;
}

// Becomes readable when the child ends; without it (old kernels) the loop polls in short ticks.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return Fd(static_cast<int>(fd));
#endif
  return Fd();
}

// Waits for the killed child for at most `grace`, keep-alives going on, and reaps it. A child
// that SIGKILL has not ended by then sits in an uninterruptible wait in the kernel, possibly
// for ever: it is abandoned, and nothing waits for it again. Returns the status, or nothing
// when it was abandoned; errno as error.
tl::expected<std::optional<int>, int> reap_within(pid_t pid, const Fd& pidfd,
                                                  std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return tl::unexpected(errno);
    const auto now = Clock::now();
    if (now >= deadline) {
      abandon_child(pid);
      return std::nullopt;
    }
    keep_alive();
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!pidfd.open()) wait_ms = std::min(wait_ms, std::chrono::milliseconds(10));
    wait_ms = keep_alive_slice(wait_ms);
    pollfd watched{pidfd.get(), POLLIN, 0};
    ::poll(&watched, pidfd.open() ? 1 : 0, static_cast<int>(wait_ms.count()));
  }
}

}  // namespace

void reap_or_abandon(pid_t pid, std::chrono::milliseconds grace) {
  const Fd pidfd = open_pidfd(pid);
  (void)reap_within(pid, pidfd, grace);
}

void abandon_child(pid_t pid) {
  Abandoned& list = abandoned_children();
  const std::lock_guard lock(list.mutex);
  list.pids.push_back(pid);
}

void reap_abandoned_children() {
  Abandoned& list = abandoned_children();
  const std::lock_guard lock(list.mutex);
  std::erase_if(list.pids, [](pid_t pid) {
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Gone, or no longer ours to wait for (ECHILD): either way off the list.
    return got != 0;
  });
}

bool is_abandoned(pid_t pid) {
  Abandoned& list = abandoned_children();
  const std::lock_guard lock(list.mutex);
  return std::find(list.pids.begin(), list.pids.end(), pid) != list.pids.end();
}

tl::expected<ChildRun, ChildFailure> run_child(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ChildOptions& options) {
  reap_abandoned_children();
  const auto deadline = Clock::now() + options.timeout;
  ChildRun run;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failure(ChildStep::kStart, errno);
  Stream out{Fd(fds[0]), &run.out, &run.out_truncated, options.max_kept_bytes};
  Fd out_write(fds[1]);
  Stream err{Fd(), &run.err, &run.err_truncated, options.max_kept_bytes};
  Fd err_write;
  if (options.capture_stderr) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failure(ChildStep::kStart, errno);
    err.fd.reset(fds[0]);
    err_write.reset(fds[1]);
  }
  // The child's ends are blocking, as programs expect of their standard output.
  ::fcntl(out_write.get(), F_SETFL, 0);
  if (err_write.open()) ::fcntl(err_write.get(), F_SETFL, 0);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(
      const_cast<char*>(program.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  for (const std::string& arg : args) {
    argv.push_back(
        const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }
  argv.push_back(nullptr);

  std::optional<ChildEnvironment> current;
  const ChildEnvironment* environment = fixed_child_environment();
  if (environment == nullptr) environment = &current.emplace(environ);

  SpawnSetup setup;
  int rc = setup.prepare(out_write.get(), err_write.get());
  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(),
                       environment->envp());
  }
  out_write.reset();
  err_write.reset();
  if (rc != 0) return failure(ChildStep::kStart, rc);
  if (options.low_priority) lower_group_priority(pid);

  run.pid = pid;
  Fd pidfd = open_pidfd(pid);
  bool exited = false;
  for (;;) {
    if (!exited) {
      const auto state = has_exited(pid);
      if (!state) {
        // Nothing more can be learnt about the child: stop it before reporting.
        ::kill(-pid, SIGKILL);
        (void)reap_within(pid, pidfd, options.reap_grace);
        return failure(ChildStep::kWait, state.error());
      }
      exited = *state;
    }
    if (exited && !out.fd.open() && !err.fd.open()) break;
    if (options.end_on_interrupt && interrupt_pending()) {
      run.interrupted = true;
      break;
    }

    const auto now = Clock::now();
    if (now >= deadline) break;
    std::array<pollfd, 4> watched{};
    nfds_t count = 0;
    for (const Stream* stream : {&out, &err}) {
      if (stream->fd.open()) watched[count++] = {stream->fd.get(), POLLIN, 0};
    }
    if (!exited && pidfd.open()) watched[count++] = {pidfd.get(), POLLIN, 0};
    if (options.end_on_interrupt && interrupt_fd() >= 0) {
      watched[count++] = {interrupt_fd(), POLLIN, 0};
    }
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (!exited && !pidfd.open()) wait_ms = std::min<std::int64_t>(wait_ms, 10);
    keep_alive();
    wait_ms = keep_alive_slice(std::chrono::milliseconds(wait_ms)).count();
    const int ready = ::poll(watched.data(), count, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR) {
      const int saved = errno;
      ::kill(-pid, SIGKILL);
      (void)reap_within(pid, pidfd, options.reap_grace);
      return failure(ChildStep::kWait, saved);
    }
    if (out.fd.open()) out.read_available();
    if (err.fd.open()) err.read_available();
  }

  if (!exited || out.fd.open() || err.fd.open()) {
    // The deadline came first: end the child and whatever of its group still holds a pipe.
    // The child is signalled by itself too, as it may have left its group (which then holds
    // only what it started, or nothing).
    run.timed_out = !run.interrupted;
    ::kill(-pid, SIGKILL);
    if (::kill(pid, SIGKILL) != 0 && !exited) {
      // It lives, yet cannot be signalled (it changed its credentials): a wait would last as
      // long as it does, so only a zombie is collected.
      const int saved = errno;
      if (::waitpid(pid, nullptr, WNOHANG) == 0) abandon_child(pid);
      return failure(ChildStep::kKill, saved);
    }
  }
  // A child that had ended by itself is reaped at once; a killed one gets the grace.
  const auto status = reap_within(pid, pidfd, options.reap_grace);
  if (!status)
    return failure((run.timed_out || run.interrupted) && !exited ? ChildStep::kReap
                                                                 : ChildStep::kWait,
                   status.error());
  if (!*status) {
    run.abandoned = true;
    return run;
  }
  if (WIFEXITED(**status)) {
    run.exit_code = WEXITSTATUS(**status);
  } else if (WIFSIGNALED(**status)) {
    run.exit_signal = WTERMSIG(**status);
  }
  return run;
}

}  // namespace larkspire::sys
