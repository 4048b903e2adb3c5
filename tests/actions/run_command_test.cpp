/*
 * Runs small shell scripts through run_command and checks what comes back: both output streams and
 * a success flag, or an error when the program cannot start, runs too long or prints invalid
 * UTF-8. A program that starts and exits badly is still a valid output with success set to false.
 * Several tests have the script write its pid to a file, then use that file after the call to see
 * whether the process is gone. Others compare elapsed time with a bound well under the child's own
 * run time, so a call that waits for the child fails.
 */
#include "actions/run_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/group_leaver.h"
#include "support/process_table.h"
#include "support/result_matchers.h"
#include "support/silent_fuse.h"
#include "support/temp_dir.h"

namespace larkspire::actions {
namespace {

using support::FailsWith;
using support::IsOk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A utility made of a shell script; run_command passes it three arguments it may ignore.
class RunCommandTest : public ::testing::Test {
 protected:
  // The counter gives each script its own path (utility1, utility2 and so on), so several scripts
  // can exist side by side in one test.
  std::string utility(const std::string& body) {
    const auto path = dir_.path() / ("utility" + std::to_string(++count_));
    support::write_script(path, body);
    return path.string();
  }
  std::string file(const char* name) const { return (dir_.path() / name).string(); }

  support::TempDir dir_;
  int count_ = 0;
};

TEST_F(RunCommandTest, ArgumentsStatusAndBothStreams) {
  // The read finds end of file on stdin and fails, so "stdin-was-open" must not appear in stdout.
  // A utility that asks for input therefore cannot hang on it.
  const std::string program = utility(
      "printf '%s|' \"$@\"; echo 'went wrong' >&2; read line && echo stdin-was-open; exit 3");
  const auto output = run_command(program, {"restart", "--", "a b;c"});
  ASSERT_THAT(output, IsOk());
  // Each argument arrives whole: no shell splits or interprets them.
  EXPECT_EQ(output->stdout_text, "restart|--|a b;c|");
  EXPECT_EQ(output->stderr_text, "went wrong\n");
  EXPECT_FALSE(output->success);

  const auto ok = run_command(utility("exit 0"), {"a", "b", "c"});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success);
  // The shell sends itself a signal. Death by signal is reported like a non-zero exit: an output
  // with success false, not an error.
  const auto killed = run_command(utility("kill -TERM $$"), {"a", "b", "c"});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->success);
}

TEST_F(RunCommandTest, LargeOutputIsCutByCharactersWithoutWaitingForTheLimit) {
  const auto start = Clock::now();
  // One MiB is more than a pipe normally buffers, so the reader has to keep draining after it has
  // its 4096 characters. If it stopped reading, tr would block until the 20 second limit; if it
  // closed the pipe, tr would fail and success would be false.
  const auto mib =
      run_command(utility("head -c 1048576 /dev/zero | tr '\\0' x"), {"a", "b", "c"}, 20s);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_THAT(mib, IsOk());
  EXPECT_TRUE(mib->success);
  EXPECT_EQ(mib->stdout_text, std::string(4096, 'x'));

  // Two bytes per character: the cut falls after 4096 whole characters, 8192 bytes.
  std::string two_bytes;
  for (int i = 0; i < 4096; ++i) two_bytes += "\xc3\xa9";
  const auto accents = run_command(
      utility("i=0; while [ $i -lt 5000 ]; do printf '\\303\\251'; i=$((i+1)); done >&2"),
      {"a", "b", "c"});
  ASSERT_THAT(accents, IsOk());
  EXPECT_EQ(accents->stderr_text, two_bytes);
}

TEST_F(RunCommandTest, OutputThatIsNotUtf8IsAnError) {
  // The first body prints a byte that never occurs in UTF-8, on stdout. The second prints the
  // first byte of a two-byte character and then ends, on stderr. Either stream alone is enough to
  // fail the run.
  for (const char* body : {"printf 'ok\\377'", "printf '\\303' >&2"}) {
    const auto output = run_command(utility(body), {"a", "b", "c"});
    EXPECT_THAT(output, FailsWith("stream did not contain valid UTF-8")) << body;
  }
}

TEST_F(RunCommandTest, ChildPastTheLimitIsKilledAndReaped) {
  // The limits here leave the shell time to write its pid first, even on a loaded machine.
  const auto start = Clock::now();
  // exec keeps the pid, so the number the shell wrote is that of the sleep that gets killed.
  const auto slow =
      run_command(utility("echo $$ > " + file("pid") + "; exec sleep 30"), {"a", "b", "c"}, 1s);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_THAT(slow, FailsWith("system action exceeded the execution timeout"));
  const std::string pid = support::read_file(file("pid"));
  ASSERT_FALSE(pid.empty());
  // Our own child: reaped by the runner, so not even a zombie is left.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.size() - 1)));
}

// A utility stuck in the kernel (statfs on a FUSE mount whose server read the request and went
// silent) times out as usual after about a second more; the next action is still started.
TEST_F(RunCommandTest, AUtilityThatSigkillCannotEndTimesOutAndDoesNotHoldTheNext) {
  std::string why_not;
  // Such a mount is not possible on all machines, so the test is skipped there with the reason
  // given.
  const auto fuse = support::SilentFuse::mount_private(dir_.path() / "mnt", why_not);
  if (!fuse) GTEST_SKIP() << why_not;
  // Each start adds a line to the runs file before the script gets stuck, so the file counts the
  // starts.
  const std::string stuck =
      utility("echo x >> " + file("runs") + "; exec stat -f " + fuse->point().string());
  // The second attempt begins right after the first has timed out. Two lines in the file prove
  // that it was started and not held up by the earlier one.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const auto start = Clock::now();
    const auto output = run_command(stuck, {"a", "b", "c"}, 300ms);
    EXPECT_LT(Clock::now() - start, 3s) << attempt;
    EXPECT_THAT(output, FailsWith("system action exceeded the execution timeout")) << attempt;
    EXPECT_EQ(support::read_file(file("runs")), attempt == 1 ? "x\n" : "x\nx\n");
  }
}

TEST_F(RunCommandTest, GrandchildHoldingStdoutDoesNotHoldTheCaller) {
  const auto start = Clock::now();
  // The shell exits at once, but the background sleep inherits its stdout and keeps the pipe open,
  // so end of file does not come. The run therefore counts as a timeout, and the sleep must be
  // ended as well.
  const auto held =
      run_command(utility("sleep 30 & echo $! > " + file("pid")), {"a", "b", "c"}, 1s);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_THAT(held, FailsWith("system action exceeded the execution timeout"));
  const std::string pid = support::read_file(file("pid"));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(support::process_gone(std::stoi(pid)));
}

TEST_F(RunCommandTest, ChildThatLeftItsGroupEndsAsATimeoutByTheLimit) {
  for (const auto shape :
       {support::GroupLeaver::kAlone, support::GroupLeaver::kWithBackgroundChild}) {
    SCOPED_TRACE(shape == support::GroupLeaver::kAlone ? "alone" : "with a background child");
    const std::string pid_file = file("leaver-pid");
    // Both shapes use the same pid file, so the pids of the first must not be mistaken for those
    // of the second.
    std::filesystem::remove(pid_file);
    const auto start = Clock::now();
    const auto output =
        run_command(utility(support::group_leaver_script(shape, pid_file)), {"a", "b", "c"}, 2s);
    EXPECT_LT(Clock::now() - start, 5s);
    const support::LeaverPids pids = support::read_leaver_pids(pid_file);
    ASSERT_GT(pids.child, 0) << "the child did not leave its group before the limit";
    // The verdict is taken before the cleanup, because killing leftovers first would hide a child
    // that the runner had missed.
    const bool reaped = !std::filesystem::exists("/proc/" + std::to_string(pids.child));
    if (!reaped) support::kill_leftovers(pids);
    EXPECT_TRUE(reaped);
    if (pids.background > 0) {
      EXPECT_TRUE(support::process_gone(pids.background));
    }
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message(), "system action exceeded the execution timeout");
  }
}

TEST_F(RunCommandTest, ProgramThatDoesNotExist) {
  const std::string missing = file("no-such-utility");
  const auto output = run_command(missing, {"a", "b", "c"});
  ASSERT_THAT(output, FailsWith("failed to start " + missing));
  ASSERT_EQ(output.error().chain().size(), 2U);
  // The first entry is the message with the path; the second is the system's cause, where error 2
  // means that no such file exists.
  EXPECT_NE(output.error().chain()[1].find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace larkspire::actions
