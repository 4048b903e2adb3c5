// How the Linux sections run their tools: the shared child-process runner with the
// collectors' search rule, time limit and output checks. Production uses the defaults; tests
// shorten the limit and point the search at their fake tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/linux/tool_backoff.h"

namespace larkspire::collectors::linux {

struct ToolRunner {
  std::chrono::milliseconds timeout{5000};
  // Where a bare tool name is looked up; nothing means $PATH as it is at each run, so a tool
  // installed while the agent runs is used from the next pass on.
  std::optional<std::string> search_path;
  // Which failing runs to leave out; shared by the copies of a runner, so it lasts across the
  // collector's passes. A new runner (a diagnostics run) starts every tool.
  std::shared_ptr<ToolBackoff> backoff = std::make_shared<ToolBackoff>();

  // How run() treats a run that keeps failing.
  enum class Retry : std::uint8_t {
    kBackOff,    // left out as ToolBackoff says
    kEveryTime,  // started whenever asked (the pending-update count keeps its own rules)
  };

  // The executable that run() would start for `program`: a bare name looked up in the search
  // path, a path as it is. Nothing when there is none.
  [[nodiscard]] std::optional<std::string> find(std::string_view program) const;

  // Runs `program` (found as find() finds it) for at most `timeout` and returns its standard
  // output, or nothing when it is missing, cannot start, runs too long, ends by a signal or
  // with an exit code outside `accepted`, writes more than 16 MiB or writes text that is not
  // UTF-8, and (with kBackOff) when the backoff leaves the run out of this pass. A failing tool
  // only leaves its section empty; only the backoff's changes are logged.
  [[nodiscard]] std::optional<std::string> run(std::string_view program,
                                               const std::vector<std::string>& args,
                                               const std::vector<int>& accepted,
                                               Retry retry = Retry::kBackOff) const;
};

}  // namespace larkspire::collectors::linux
