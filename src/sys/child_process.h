// The one child-process runner, for remote actions and the Linux collectors: an explicit
// argument vector (never a shell), stdin from /dev/null, output drained while the child runs,
// a deadline from the start that also bounds the reading, the child and its whole process
// group killed on expiry, and a reap bounded by a short grace: a child that SIGKILL cannot end
// (stuck in the kernel, on a mount whose server read the request and went silent) is left on
// a list and reaped later without blocking.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/error.h"

namespace larkspire::sys {

struct ChildOptions {
  // Measured from the start; reading stops there too, even if a grandchild keeps a pipe open.
  std::chrono::milliseconds timeout{5000};
  // Bytes kept per stream; the rest is still read (so the child never blocks) and dropped.
  std::size_t max_kept_bytes = std::size_t{16} << 20U;
  // Without it, stderr goes to /dev/null.
  bool capture_stderr = false;
  // The child's group runs at the lowest CPU and I/O priority (background work).
  bool low_priority = false;
  // How long a killed child is waited for before it is abandoned to reap_abandoned_children.
  std::chrono::milliseconds reap_grace{1000};
  // A pending SIGINT (interrupt_pending) ends the run at once, as the deadline would.
  bool end_on_interrupt = false;
};

struct ChildRun {
  // True when the deadline passed and the child and its group were killed.
  bool timed_out = false;
  // True when a pending SIGINT ended it: killed and reaped like a run at its deadline.
  bool interrupted = false;
  // The killed child had not ended within the grace: it is on the abandoned list, unreaped,
  // and neither exit_code nor exit_signal is set.
  bool abandoned = false;
  pid_t pid = -1;
  // Exactly one of these is set when the child ended by itself.
  std::optional<int> exit_code;
  std::optional<int> exit_signal;
  std::string out;
  std::string err;
  // More than max_kept_bytes arrived on that stream.
  bool out_truncated = false;
  bool err_truncated = false;
};

// Which step failed; each has its own message at the caller. kKill: the child outlived its
// deadline and could not be signalled.
enum class ChildStep { kStart, kWait, kKill, kReap };

struct ChildFailure {
  ChildStep step;
  base::Error cause;  // the operating-system error
};

// Runs `program` (an absolute or relative path, never looked up) with `args` (argv[1..]),
// the agent's environment without the names in kWithheldFromChildren, and the working
// directory inherited. The child leads its own process group.
[[nodiscard]] tl::expected<ChildRun, ChildFailure> run_child(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const ChildOptions& options);

// Reaps `pid` if it ends within `grace` (keep-alives going on); abandons it otherwise.
void reap_or_abandon(pid_t pid, std::chrono::milliseconds grace);

// Puts a child that was killed but may not end soon on the abandoned list.
void abandon_child(pid_t pid);

// Reaps, without blocking, every abandoned child that has ended since; run_child calls it
// first. Nothing ever waits for an abandoned child, at exit included.
void reap_abandoned_children();

// Whether `pid` is an abandoned child that has not been reaped yet (call
// reap_abandoned_children first for a fresh answer).
[[nodiscard]] bool is_abandoned(pid_t pid);

}  // namespace larkspire::sys
