// How the Linux sections run their tools: the shared child-process runner with the
// collectors' search rule, time limit and output checks. Production uses the defaults; tests
// shorten the limit and point the search at their fake tools.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::collectors::linux {

// Runs (tool path and arguments) whose killed process has not ended yet, with its pid.
using UnresponsiveRuns = std::map<std::vector<std::string>, pid_t>;

struct ToolRunner {
  std::chrono::milliseconds timeout{5000};
  // Where a bare tool name is looked up; nothing means $PATH as it is at each run, so a tool
  // installed while the agent runs is used from the next pass on.
  std::optional<std::string> search_path;

  // The executable that run() would start for `program`: a bare name looked up in the search
  // path, a path as it is. Nothing when there is none.
  [[nodiscard]] std::optional<std::string> find(std::string_view program) const;

  // Runs `program` (found as find() finds it) for at most `timeout` and returns its standard
  // output, or nothing when it is missing, cannot start, runs too long, ends by a signal or
  // with an exit code outside `accepted`, writes more than 16 MiB or writes text that is not
  // UTF-8. Nothing is logged for these: a failing tool only leaves its section empty.
  // A run killed at its deadline that does not end (stuck in the kernel) is not started again
  // while its process is there: WARN "tool_unresponsive" when it is left behind, INFO
  // "tool_reaped" once it is gone. Other runs of the same tool (other arguments) go on.
  [[nodiscard]] std::optional<std::string> run(std::string_view program,
                                               const std::vector<std::string>& args,
                                               const std::vector<int>& accepted) const;

  // Shared by copies of this runner, so the collector's copy and the caller's agree.
  std::shared_ptr<UnresponsiveRuns> unresponsive = std::make_shared<UnresponsiveRuns>();
};

}  // namespace larkspire::collectors::linux
