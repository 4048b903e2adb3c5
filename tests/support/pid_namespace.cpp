/*
 * Keeps a small child process as PID 1 of a new PID and mount namespace, and lends that namespace
 * to the calling thread while it starts processes. make() clones the child, which mounts /proc,
 * answers with one byte over a pipe and then reaps until it is killed. inside() finds the
 * namespaces through that child's /proc entries, so the child must be alive whenever it is called.
 */
#include "support/pid_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace larkspire::support {
namespace {

class Fd {
 public:
  explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Passing the type makes setns refuse a descriptor of another kind of namespace.
void enter(const Fd& ns, int type, const char* what) {
  if (::setns(ns.get(), type) != 0) {
    throw std::runtime_error(std::string("setns ") + what + ": " + std::strerror(errno));
  }
}

// PID 1 of the namespace, in a child made by a raw clone of a process that may have threads:
// only system calls from here on.
[[noreturn]] void run_init(int ready) {
  // The mounts are made private first, so that the new /proc does not spread back to the caller's
  // namespace.
  const bool ok = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
  // The parent takes a missing answer as a failure.
  [[maybe_unused]] const ssize_t sent = ::write(ready, ok ? "1" : "0", 1);
  for (;;) {
    // Fails at once while there are no children; the 50 ms sleep keeps that from becoming a busy
    // loop. PID 1 must not return, as its end would kill the whole namespace.
    if (::waitpid(-1, nullptr, 0) < 0) {
      const timespec tick{0, 50'000'000};
      ::nanosleep(&tick, nullptr);
    }
  }
}

}  // namespace

std::unique_ptr<PidNamespace> PidNamespace::make(std::string& why_not) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    why_not = "pipe failed";
    return nullptr;
  }
  // Without a new stack this acts like fork: the child goes on with a copy of this one. SIGCHLD as
  // the exit signal lets a plain waitpid reap it.
  const long pid = ::syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr, nullptr,
                             nullptr, nullptr);
  if (pid == 0) run_init(ready[1]);
  ::close(ready[1]);
  if (pid < 0) {
    why_not = std::string("cannot make a PID namespace (needs root): ") + std::strerror(errno);
    ::close(ready[0]);
    return nullptr;
  }
  // Owned before the answer is read, so the failure return below also kills and reaps the child.
  std::unique_ptr<PidNamespace> ns(new PidNamespace(static_cast<pid_t>(pid)));
  char answer = '0';
  // With the parent's write end closed, a child that dies before answering gives end of file
  // instead of a read that blocks forever.
  const bool mounted = ::read(ready[0], &answer, 1) == 1 && answer == '1';
  ::close(ready[0]);
  if (!mounted) {
    why_not = "cannot mount a /proc for the new PID namespace";
    return nullptr;
  }
  return ns;
}

PidNamespace::~PidNamespace() {
  ::kill(init_, SIGKILL);
  // Polls for up to 20 seconds rather than blocking, so a process stuck in the kernel cannot hang
  // the test for good.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(init_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The PID switch applies to processes started later, not to the thread itself. Until it is undone
// the kernel refuses new threads from this thread, so `start_children` may start processes only.
void PidNamespace::inside(const std::function<void()>& start_children) const {
  // Switching mount namespaces needs a thread that shares its file-system context with no
  // other thread (threads started since, a test server's, share it again).
  if (::unshare(CLONE_FS) != 0) {
    throw std::runtime_error(std::string("unshare CLONE_FS: ") + std::strerror(errno));
  }
  // All descriptors are opened before the switch: afterwards /proc belongs to the new namespace,
  // where this thread has no PID and `init_` means nothing.
  const Fd own_pid("/proc/thread-self/ns/pid_for_children");
  const Fd own_mounts("/proc/thread-self/ns/mnt");
  const Fd own_cwd(".");
  const Fd their_pid("/proc/" + std::to_string(init_) + "/ns/pid");
  const Fd their_mounts("/proc/" + std::to_string(init_) + "/ns/mnt");
  enter(their_pid, CLONE_NEWPID, "pid");
  enter(their_mounts, CLONE_NEWNS, "mnt");
  try {
    start_children();
  } catch (...) {
    // Mounts come back before the directory, because entering a mount namespace resets the working
    // directory to its root.
    enter(own_mounts, CLONE_NEWNS, "mnt");
    [[maybe_unused]] const int back = ::fchdir(own_cwd.get());
    enter(own_pid, CLONE_NEWPID, "pid");
    throw;
  }
  enter(own_mounts, CLONE_NEWNS, "mnt");
  [[maybe_unused]] const int back = ::fchdir(own_cwd.get());
  enter(own_pid, CLONE_NEWPID, "pid");
}

}  // namespace larkspire::support
