/*
 * Turns a tool name and its arguments into checked output, or into flags that say why there is
 * none. Both ways of running look the program up and then meet in one method, which refuses a run
 * still stuck, starts the child and sorts out how it ended. Only the foreground way consults the
 * backoff and reports outcomes to it. The backoff, the stuck runs and the oversized runs sit
 * behind shared pointers, so const methods can change them and copies of a runner see the same
 * state.
 */
#include "collectors/linux/tool_runner.h"

#include <algorithm>

#include "base/utf8.h"
#include "log/log.h"
#include "sys/child_process.h"
#include "sys/interrupt_wait.h"
#include "sys/tool_lookup.h"

namespace larkspire::collectors::linux {
namespace {

// Generous for any listing or SMART document; more is a failed run, never a cut document.
constexpr std::size_t kMaxOutputBytes = std::size_t{16} << 20U;

// `key` is the tool path followed by its arguments, so it must hold at least the path.
void log_run(bool unresponsive, const std::vector<std::string>& key) {
  const std::vector<std::string> args(key.begin() + 1, key.end());
  if (unresponsive) {
    log::warn(log::kCollectors, "tool_unresponsive",
              {{"path", key[0]}, {"arguments", tool_arguments_text(args)}});
  } else {
    log::info(log::kCollectors, "tool_reaped",
              {{"path", key[0]}, {"arguments", tool_arguments_text(args)}});
  }
}

}  // namespace

void ToolRunner::begin_pass(ToolBackoff::Clock::time_point now) const {
  if (backoff) backoff->begin_pass(now);
  forget_reaped();
}

void ToolRunner::forget_reaped() const {
  // Reaping comes first, so a child that has ended since the last call is already seen as gone by
  // the check below.
  sys::reap_abandoned_children();
  std::erase_if(*unresponsive, [this](const auto& entry) {
    if (sys::is_abandoned(entry.second)) return false;
    log_run(false, entry.first);
    if (backoff) {
      backoff->allow_next_try(entry.first[0],
                              std::vector<std::string>(entry.first.begin() + 1, entry.first.end()));
    }
    return true;
  });
}

std::optional<std::string> ToolRunner::find(std::string_view program) const {
  return sys::find_in_search_path(program,
                                  search_path ? *search_path : sys::program_search_path());
}

std::optional<std::string> ToolRunner::run(std::string_view program,
                                           const std::vector<std::string>& args,
                                           const std::vector<int>& accepted) const {
  // A missing tool costs no process.
  const auto path = find(program);
  if (!path) return std::nullopt;
  if (backoff && !backoff->may_start(*path, args)) return std::nullopt;
  ToolRun done = run_with(*path, args, accepted, timeout, false);
  // A held run started nothing, so it has no outcome to record. The kill that left the process
  // behind comes back with `held` false and is recorded as a failure.
  if (backoff && !done.held) backoff->record(*path, args, done.output.has_value());
  return std::move(done.output);
}

ToolRun ToolRunner::run_in_background(std::string_view program,
                                      const std::vector<std::string>& args,
                                      const std::vector<int>& accepted) const {
  const auto path = find(program);
  // All flags stay false, so a missing tool looks like an ordinary failure, not a timeout.
  if (!path) return {};
  return run_with(*path, args, accepted, background_timeout, true);
}

ToolRun ToolRunner::run_with(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<int>& accepted, std::chrono::milliseconds limit,
                             bool background) const {
  // Repeated before each run, so a process that ended in the middle of a pass no longer holds its
  // run back.
  forget_reaped();
  std::vector<std::string> key{path};
  key.insert(key.end(), args.begin(), args.end());
  if (unresponsive->contains(key)) {
    return {.output = std::nullopt, .timed_out = false, .held = true, .interrupted = false};
  }
  if (background && sys::interrupt_pending()) {
    return {.output = std::nullopt, .timed_out = false, .held = false, .interrupted = true};
  }

  auto run = sys::run_child(path, args,
                            sys::ChildOptions{.timeout = limit,
                                              .max_kept_bytes = kMaxOutputBytes,
                                              .capture_stderr = false,
                                              .low_priority = background,
                                              .end_on_interrupt = background});
  // Tested before the other endings: returning earlier for an interrupt or a timeout would lose
  // the pid, and the same run could be started beside its stuck process.
  if (run && run->abandoned) {
    // Logged before the next line moves `key` away.
    log_run(true, key);
    unresponsive->emplace(std::move(key), run->pid);
    return {.output = std::nullopt,
            .timed_out = !run->interrupted,
            .held = false,
            .interrupted = run->interrupted};
  }
  if (!run) return {};
  if (run->interrupted) {
    return {.output = std::nullopt, .timed_out = false, .held = false, .interrupted = true};
  }
  if (run->timed_out) return {.output = std::nullopt, .timed_out = true};
  if (run->out_truncated) {
    // The data of a whole section is lost; a host that outgrew the cap must be told once.
    if (oversized->insert(key).second) {
      const std::vector<std::string> arguments(key.begin() + 1, key.end());
      log::warn(log::kCollectors, "tool_output_too_large",
                {{"path", key[0]},
                 {"arguments", tool_arguments_text(arguments)},
                 {"limit_bytes", kMaxOutputBytes}});
    }
    return {};
  }
  if (!run->exit_code) return {};
  // With `accepted` {0, 100}, exit code 100 passes on to the text check and 1 gives no output.
  if (std::find(accepted.begin(), accepted.end(), *run->exit_code) == accepted.end()) {
    return {};
  }
  if (!base::is_valid_utf8(run->out)) return {};
  // Empty output is still a value here, so a tool that lists nothing counts as having answered.
  return {.output = std::move(run->out), .timed_out = false, .interrupted = false};
}

}  // namespace larkspire::collectors::linux
