/*
 * Runs a program as a child process, captures its standard output and error, and lets a test wait
 * for text, events or the exit. Starting it connects two pipes, and a reader thread appends what
 * arrives to two strings guarded by a mutex, waking waiters through a condition variable. The
 * waiting side also polls for the child's exit and keeps its status, since a child can be reaped
 * only once. After the exit it gives late output a short time to arrive. The destructor kills a
 * child that is still running, then stops the reader before closing the pipes.
 */
#include "support/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/build_paths.h"

namespace larkspire::support {

// A last line without a newline still counts, while a final newline adds no empty line.
std::vector<std::string> AgentExit::lines() const {
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

AgentProcess::AgentProcess(std::map<std::string, std::string> env)
    : AgentProcess(agent_binary(), {}, std::move(env)) {}

AgentProcess::AgentProcess(std::string binary, std::vector<std::string> args,
                           std::map<std::string, std::string> env) {
  start(binary, std::move(args), std::move(env), {});
}

AgentProcess::AgentProcess(std::map<std::string, std::string> env,
                           const InheritedSignals& inherited) {
  start(agent_binary(), {}, std::move(env), inherited);
}

// Throws if the pipes or the process cannot be made. The variables in `env` are the child's whole
// environment, apart from a PATH added when the caller gives none.
void AgentProcess::start(const std::string& binary, std::vector<std::string> args,
                         std::map<std::string, std::string> env,
                         const InheritedSignals& inherited) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends themselves out of the started program; only the copies made
  // on descriptors 1 and 2 remain there. A stray write end would keep the reader from ever seeing
  // the end of the stream.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (env.find("PATH") == env.end()) {
    const char* path = std::getenv("PATH");
    env["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
  }
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  // These pointers refer to the strings in `entries`, so that vector must be complete first:
  // growing it later could move them.
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = 0;
  if (inherited.ignored.empty() && inherited.blocked.empty()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The child starts with default signal dispositions and an empty mask, whatever the
    // test runner has set up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = ::posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  } else {
    // Dispositions other than the default cannot be given through posix_spawn; between fork
    // and exec only async-signal-safe calls follow.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : inherited.blocked) sigaddset(&blocked, signal);
    pid_ = ::fork();
    if (pid_ == 0) {
      struct sigaction action {};
      sigemptyset(&action.sa_mask);
      // The call fails for SIGKILL and SIGSTOP, whose action cannot be changed, so its result is
      // not looked at.
      for (int signal = 1; signal < NSIG; ++signal) {
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
      }
      // Comes after the reset, which would otherwise undo it. Ignored signals and the blocked mask
      // both survive execve, which is how the program inherits them.
      for (const int signal : inherited.ignored) {
        action.sa_handler = SIG_IGN;
        ::sigaction(signal, &action, nullptr);
      }
      ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
      const int null_fd = ::open("/dev/null", O_RDONLY);
      // On this path a failed setup or exec shows up as exit status 127, because the parent learns
      // only whether fork worked.
      if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
          ::dup2(err_pipe[1], 2) < 0) {
        ::_exit(127);
      }
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) rc = errno;
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent has just closed its write ends; if it kept them, the streams would not end when the
  // child exits.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // The throw leaves a constructor, so the destructor will not run and the read ends must be
  // closed here.
  if (rc != 0) {
    ::close(out_fd_);
    ::close(err_fd_);
    throw std::runtime_error("posix_spawn failed");
  }
  start_reading();
}

AgentProcess::~AgentProcess() {
  // A stored status means the child is already reaped and its process number may belong to another
  // process, so no signal is sent then.
  if (!raw_status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Needed when a descendant of the child still holds a pipe open: the reader notices the flag
  // within about 50 ms. It is joined before the descriptors are closed, so it cannot use a closed
  // one.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  ::close(out_fd_);
  ::close(err_fd_);
}

void AgentProcess::read_streams() {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  char buf[65536];
  // The poll wakes now and then to see whether the owner is going away.
  while (!stop_ && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    // A timeout and an interrupted poll both go back to the loop condition, where the stop flag is
    // tested.
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // Read before the mutex is taken, so waiting callers are held up only while the bytes are
      // appended.
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      const std::lock_guard lock(mutex_);
      if (got > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(got));
      } else {
        fds[i].fd = -1;  // poll ignores it from now on
      }
      changed_.notify_all();
    }
  }
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// Asks without blocking and remembers the answer, so later calls do not wait for the same child
// again. The reader thread does not touch this status, so no lock is needed for it.
bool AgentProcess::reaped() {
  int status = 0;
  if (!raw_status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) raw_status_ = status;
  return raw_status_.has_value();
}

// The exit can be seen before the last output has been read. This returns once both streams have
// ended or 100 ms pass without new bytes, and each arrival starts a new 100 ms. The caller must
// hold the lock, which is released during the wait so that the reader can append.
void AgentProcess::settle(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const std::size_t seen = out_.size() + err_.size();
    if (closed_ || !changed_.wait_for(lock, std::chrono::milliseconds(100), [&] {
          return closed_ || out_.size() + err_.size() != seen;
        })) {
      return;
    }
  }
}

void AgentProcess::start_reading() {
  // The thread stays joinable after its function has returned, so a second reader is not started
  // once the streams have ended.
  if (reader_.joinable()) return;
  try {
    reader_ = std::thread([this] { read_streams(); });
  } catch (const std::system_error&) {
    // No thread can be started while this thread's children go to another PID namespace
    // (support::PidNamespace): the next call, made back outside, starts it.
  }
}

bool AgentProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds deadline) {
  return wait_until([&] { return out_.find(needle) != std::string::npos; }, deadline);
}

bool AgentProcess::wait_for_event(std::string_view name, std::chrono::milliseconds deadline,
                                  const nlohmann::ordered_json& subset) {
  std::size_t scanned = 0;  // whole lines before this offset did not match
  return wait_until(
      [&] {
        // Runs again on each wake-up but parses only complete lines. With "a\nb" in the buffer it
        // checks "a", moves on to offset 2 and leaves "b" until its newline arrives. Each new call
        // to this method starts from the beginning, so an event logged earlier can match.
        for (std::size_t end = out_.find('\n', scanned); end != std::string::npos;
             end = out_.find('\n', scanned)) {
          const LoggedEvent event = parse_logged_event(out_.substr(scanned, end - scanned));
          scanned = end + 1;
          if (event.name() == name && event.holds(subset)) return true;
        }
        return false;
      },
      deadline);
}

// `done` is called with the mutex held, so it may read the captured output directly but must not
// call a method that locks it again.
bool AgentProcess::wait_until(const std::function<bool()>& done,
                              std::chrono::milliseconds deadline) {
  start_reading();
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(mutex_);
  while (!done()) {
    // Once the child is gone, the condition gets one last test after the remaining output is in,
    // and the deadline is not waited out.
    if (reaped()) {
      settle(lock);
      return done();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Woken by new output; the exit is looked for every 20 ms.
    changed_.wait_until(lock, std::min(end, now + std::chrono::milliseconds(20)));
  }
  return true;
}

std::string AgentProcess::output_so_far() {
  start_reading();
  const std::lock_guard lock(mutex_);
  return out_;
}

void AgentProcess::send_signal(int signal) { ::kill(pid_, signal); }

// Waits for the exit and returns the status with all captured output. A child still running at the
// deadline is killed and so reported with SIGKILL as its signal; the call does not throw.
AgentExit AgentProcess::wait(std::chrono::milliseconds deadline) {
  start_reading();
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!reaped()) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      raw_status_ = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  AgentExit exit;
  if (WIFEXITED(*raw_status_)) exit.status = WEXITSTATUS(*raw_status_);
  if (WIFSIGNALED(*raw_status_)) exit.signal = WTERMSIG(*raw_status_);
  std::unique_lock lock(mutex_);
  // Without this the copies below could miss output written just before the exit.
  settle(lock);
  exit.out = out_;
  exit.err = err_;
  return exit;
}

AgentExit run_agent(std::map<std::string, std::string> env, std::chrono::milliseconds deadline) {
  AgentProcess process(std::move(env));
  return process.wait(deadline);
}

}  // namespace larkspire::support
