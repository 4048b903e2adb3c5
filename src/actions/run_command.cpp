/*
 * Runs a child process to its end or its time limit and reduces the outcome to two bounded texts
 * and a success flag. Failures of the child machinery, a timeout and undecodable output are
 * errors; a non-zero exit is not, and callers must look at the flag. Output is limited twice: by
 * bytes while it is read, then by characters once it is known to be UTF-8.
 */
#include "actions/run_command.h"

#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "model/telemetry.h"
#include "sys/child_process.h"

namespace larkspire::actions {
namespace {

// Output beyond this is read and dropped; what is kept must still be whole UTF-8 up to
// where it was cut.
constexpr std::size_t kMaxKeptBytes = std::size_t{16} * 1024 * 1024;

bool is_utf8(std::string_view bytes, bool truncated) {
  if (base::is_valid_utf8(bytes)) {
    return true;
  }
  if (!truncated) {
    return false;
  }
  // The cap may split the last character; only the complete ones before it are judged.
  for (std::size_t back = 1; back < 4 && back <= bytes.size(); ++back) {
    // A UTF-8 character has at most 4 bytes, so a cut leaves at most 3 of them behind. With "ab"
    // and then 2 bytes of a 3-byte character, dropping 1 byte still fails and dropping 2 leaves
    // the valid "ab".
    if (base::is_valid_utf8(bytes.substr(0, bytes.size() - back))) {
      return true;
    }
  }
  return false;
}

base::Error child_failure(const std::string& program, sys::ChildFailure failure) {
  switch (failure.step) {
    case sys::ChildStep::kStart:
      return std::move(failure.cause).context("failed to start " + program);
    case sys::ChildStep::kKill:
      return std::move(failure.cause).context("failed to stop timed-out action");
    case sys::ChildStep::kReap:
      return std::move(failure.cause).context("failed to reap timed-out action");
    // A failed wait gets no context of its own, so its cause is passed on as it came.
    case sys::ChildStep::kWait:
      break;
  }
  return std::move(failure.cause);
}

}  // namespace

base::Result<CommandOutput> run_command(const std::string& program,
                                        const std::array<std::string, 3>& args,
                                        std::chrono::milliseconds timeout) {
  auto run = sys::run_child(program, std::vector<std::string>(args.begin(), args.end()),
                            {.timeout = timeout,
                             .max_kept_bytes = kMaxKeptBytes,
                             .capture_stderr = true});
  if (!run) {
    return base::fail(child_failure(program, std::move(run.error())));
  }
  // Decided before the output and exit code are looked at, since a stopped child's partial output
  // is not a result.
  if (run->timed_out) {
    return base::fail("system action exceeded the execution timeout");
  }
  if (!is_utf8(run->out, run->out_truncated) || !is_utf8(run->err, run->err_truncated)) {
    return base::fail("stream did not contain valid UTF-8");
  }
  return CommandOutput{
      .stdout_text = model::truncate_chars(run->out, kMaxOutputChars),
      .stderr_text = model::truncate_chars(run->err, kMaxOutputChars),
      .success = run->exit_code == 0,
  };
}

}  // namespace larkspire::actions
