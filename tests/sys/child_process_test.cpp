#include "sys/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/group_leaver.h"
#include "support/process_table.h"
#include "support/scoped_env.h"
#include "support/silent_fuse.h"
#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildRun run_ok(const std::vector<std::string>& args, ChildOptions options = {}) {
  auto run = run_child("/bin/sh", args, options);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().cause.message());
  return run ? *run : ChildRun{};
}

TEST(ChildProcessTest, ExitStatusAndStreams) {
  const std::vector<std::string> script = {"-c", "echo out; echo err >&2; cat; exit 3"};
  // stdin is /dev/null, so cat ends at once instead of waiting on the caller's input.
  const ChildRun captured = run_ok(script, {.timeout = 5s, .capture_stderr = true});
  EXPECT_EQ(captured.exit_code, 3);
  EXPECT_FALSE(captured.exit_signal);
  EXPECT_FALSE(captured.timed_out);
  EXPECT_EQ(captured.out, "out\n");
  EXPECT_EQ(captured.err, "err\n");

  const ChildRun discarded = run_ok(script, {.timeout = 5s, .capture_stderr = false});
  EXPECT_EQ(discarded.out, "out\n");
  EXPECT_EQ(discarded.err, "");

  const ChildRun signalled = run_ok({"-c", "kill -TERM $$"});
  EXPECT_FALSE(signalled.exit_code);
  EXPECT_EQ(signalled.exit_signal, SIGTERM);
}

TEST(ChildProcessTest, OutputBeyondAPipeIsDrainedWhileTheChildRuns) {
  const std::vector<std::string> mib = {"-c", "head -c 1048576 /dev/zero; echo tail >&2"};
  const auto start = Clock::now();
  const ChildRun whole = run_ok(mib, {.timeout = 10s, .capture_stderr = true});
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(whole.exit_code, 0);
  EXPECT_EQ(whole.out.size(), 1048576U);
  EXPECT_FALSE(whole.out_truncated);
  EXPECT_EQ(whole.err, "tail\n");

  // Beyond the cap the child still runs to its end and its status is known.
  const ChildRun capped = run_ok(mib, {.timeout = 10s, .max_kept_bytes = 4096});
  EXPECT_EQ(capped.exit_code, 0);
  EXPECT_FALSE(capped.timed_out);
  EXPECT_EQ(capped.out.size(), 4096U);
  EXPECT_TRUE(capped.out_truncated);
}

TEST(ChildProcessTest, DeadlineKillsTheWholeGroup) {
  // Each deadline leaves the shell ample time to reach its sleep on a loaded machine: what is
  // checked is the state the child reached before it.
  const auto start = Clock::now();
  const ChildRun slow = run_ok({"-c", "echo begun; exec sleep 30"}, {.timeout = 1s});
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.exit_signal, SIGKILL);
  EXPECT_EQ(slow.out, "begun\n");

  // The child exits at once; its background child keeps stdout open and would hold a
  // reader that waits for end of file.
  const auto held_start = Clock::now();
  const ChildRun held = run_ok({"-c", "sleep 30 & echo $!"}, {.timeout = 1s});
  EXPECT_LT(Clock::now() - held_start, 3s);
  EXPECT_TRUE(held.timed_out);
  EXPECT_EQ(held.exit_code, 0);
  ASSERT_FALSE(held.out.empty());
  EXPECT_TRUE(support::process_gone(std::stoi(held.out)));
}

TEST(ChildProcessTest, ChildThatLeftItsGroupIsStillKilledAndReapedByTheDeadline) {
  // The child joins this test's process group; the group it led is then empty, or still holds
  // the background child it started first. Either way the deadline ends the child itself and
  // whatever stayed in its group, and the run is an ordinary timeout.
  for (const auto shape :
       {support::GroupLeaver::kAlone, support::GroupLeaver::kWithBackgroundChild}) {
    SCOPED_TRACE(shape == support::GroupLeaver::kAlone ? "alone" : "with a background child");
    support::TempDir dir;
    const std::string pid_file = (dir.path() / "pid").string();
    const auto start = Clock::now();
    const auto run = run_child("/bin/sh", {"-c", support::group_leaver_script(shape, pid_file)},
                               {.timeout = 2s});
    EXPECT_LT(Clock::now() - start, 5s);
    const support::LeaverPids pids = support::read_leaver_pids(pid_file);
    ASSERT_GT(pids.child, 0) << "the child did not leave its group before the deadline";
    const bool reaped = ::waitpid(pids.child, nullptr, WNOHANG) < 0 && errno == ECHILD;
    if (!reaped) {
      support::kill_leftovers(pids);
      ::waitpid(pids.child, nullptr, 0);
    }
    EXPECT_TRUE(reaped);
    if (pids.background > 0) {
      EXPECT_TRUE(support::process_gone(pids.background));
    }
    ASSERT_TRUE(run.has_value()) << run.error().cause.message();
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->exit_signal, SIGKILL);
  }
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '\0' : text[paren + 2];
}

// A child inside a FUSE request its server read and never answers: SIGKILL does not end it.
// The runner waits a grace after the kill, then leaves it on the abandoned list; it is reaped
// without blocking once it ends (here when the server answers).
TEST(ChildProcessTest, AChildThatSigkillCannotEndIsAbandonedAfterAGraceAndReapedLater) {
  support::TempDir dir;
  std::string why_not;
  const auto fuse = support::SilentFuse::mount_private(dir.path() / "mnt", why_not);
  if (!fuse) GTEST_SKIP() << why_not;

  const auto start = Clock::now();
  const auto run = run_child("/usr/bin/stat", {"-f", fuse->point().string()},
                             {.timeout = 300ms, .reap_grace = 1s});
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(run.has_value()) << run.error().cause.message();
  EXPECT_TRUE(fuse->wait_for_statfs(1, 0s)) << "the server read the request";
  EXPECT_TRUE(run->timed_out);
  EXPECT_TRUE(run->abandoned);
  EXPECT_FALSE(run->exit_code);
  EXPECT_FALSE(run->exit_signal);
  EXPECT_GE(elapsed, 1300ms);
  EXPECT_LT(elapsed, 3s) << "deadline plus grace, not the life of the stuck child";
  EXPECT_TRUE(is_abandoned(run->pid));
  EXPECT_EQ(process_state(run->pid), 'D');

  // An ordinary run meanwhile is not held up by it.
  const ChildRun other = run_ok({"-c", "exit 4"});
  EXPECT_EQ(other.exit_code, 4);
  EXPECT_TRUE(is_abandoned(run->pid));

  fuse->answer();
  for (int i = 0; i < 500 && is_abandoned(run->pid); ++i) {
    std::this_thread::sleep_for(10ms);
    reap_abandoned_children();
  }
  EXPECT_FALSE(is_abandoned(run->pid));
  EXPECT_TRUE(::waitpid(run->pid, nullptr, WNOHANG) < 0 && errno == ECHILD) << "reaped";
}

TEST(ChildProcessTest, ProgramThatCannotStart) {
  support::TempDir dir;
  const std::string not_executable = (dir.path() / "plain").string();
  support::write_file(not_executable, "#!/bin/sh\n");
  for (const std::string& program : {(dir.path() / "missing").string(), not_executable}) {
    const auto run = run_child(program, {}, {});
    ASSERT_FALSE(run.has_value()) << program;
    EXPECT_EQ(run.error().step, ChildStep::kStart) << program;
    EXPECT_NE(run.error().cause.message().find("(os error"), std::string::npos);
  }
}

}  // namespace
}  // namespace larkspire::sys
