// How the Linux sections run their tools: the shared child-process runner with the
// collectors' search rule, time limit and output checks. Production uses the defaults; tests
// shorten the limit and point the search at their fake tools.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/linux/tool_backoff.h"

namespace larkspire::collectors::linux {

// Runs (tool path and arguments) whose killed process has not ended yet, with its pid.
using UnresponsiveRuns = std::map<std::vector<std::string>, pid_t>;

// What a run of a tool left, for callers that must tell a tool that ran too long from one
// that failed otherwise.
struct ToolRun {
  std::optional<std::string> output;  // as run() returns it
  bool timed_out = false;
  bool held = false;  // not started: the process of an earlier run of it is still there
  // A stop (SIGINT) ended it or kept it from starting; says nothing about the tool.
  bool interrupted = false;
};

struct ToolRunner {
  std::chrono::milliseconds timeout{5000};
  // For the package managers' update listings (run_in_background): they may take many
  // seconds of CPU on a slow board and run only when the package state changed. A diagnostics
  // run sets it to `timeout`.
  std::chrono::milliseconds background_timeout{60000};
  // Where a bare tool name is looked up; nothing means $PATH as it is at each run, so a tool
  // installed while the agent runs is used from the next pass on.
  std::optional<std::string> search_path;
  // Which failing runs to leave out; shared by the copies of a runner, so it lasts across the
  // collector's passes. A new runner (a diagnostics run) starts every tool.
  std::shared_ptr<ToolBackoff> backoff = std::make_shared<ToolBackoff>();
  // Shared by copies of this runner, so the collector's copy and the caller's agree.
  std::shared_ptr<UnresponsiveRuns> unresponsive = std::make_shared<UnresponsiveRuns>();
  // Runs (tool path and arguments) whose output passed the cap, each logged once.
  std::shared_ptr<std::set<std::vector<std::string>>> oversized =
      std::make_shared<std::set<std::vector<std::string>>>();

  // Starts a collection pass at `now` (the backoff's clock). A run whose stuck process has
  // ended since is logged INFO "tool_reaped" here, whether or not anything runs it, and is
  // started at its next ask, backoff or not.
  void begin_pass(ToolBackoff::Clock::time_point now) const;

  // The executable that run() would start for `program`: a bare name looked up in the search
  // path, a path as it is. Nothing when there is none.
  [[nodiscard]] std::optional<std::string> find(std::string_view program) const;

  // Runs `program` (found as find() finds it) for at most `timeout` and returns its standard
  // output, or nothing when it is missing, cannot start, runs too long, ends by a signal or
  // with an exit code outside `accepted`, writes more than 16 MiB or writes text that is not
  // UTF-8, or when the backoff leaves the run out of this pass. A failing tool only leaves its
  // section empty; only the backoff's changes are logged, and the first time a run (same tool
  // and arguments) writes more than 16 MiB (WARN "tool_output_too_large").
  // A run killed at its deadline that does not end (stuck in the kernel) is not started again
  // while its process is there: WARN "tool_unresponsive" when it is left behind, INFO
  // "tool_reaped" once it is gone. That kill counts once for the backoff; a pass that finds
  // the process still there counts for nothing. Other runs of the same tool (other arguments)
  // go on.
  [[nodiscard]] std::optional<std::string> run(std::string_view program,
                                               const std::vector<std::string>& args,
                                               const std::vector<int>& accepted) const;

  // The same for a tool that may run long: limited by `background_timeout`, at the lowest
  // CPU and I/O priority, and telling whether the limit ended it. Never left out by the
  // backoff (the pending-update count keeps its own rules), but like run() never started
  // while an earlier run of it is stuck. A stop of the agent does not wait for it: a pending
  // SIGINT ends the run at once (killed and reaped as at its limit) or keeps it from starting.
  [[nodiscard]] ToolRun run_in_background(std::string_view program,
                                          const std::vector<std::string>& args,
                                          const std::vector<int>& accepted) const;

 private:
  // Forgets the stuck runs whose processes have been reaped, logging each.
  void forget_reaped() const;
  // `path` already found; nothing is started while an earlier run of it is stuck.
  [[nodiscard]] ToolRun run_with(const std::string& path, const std::vector<std::string>& args,
                                 const std::vector<int>& accepted, std::chrono::milliseconds limit,
                                 bool background) const;
};

}  // namespace larkspire::collectors::linux
