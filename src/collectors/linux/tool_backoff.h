// Which collector tool runs are worth starting in this pass. A run (program and arguments) that
// failed three passes in a row (an exit code not accepted, a kill at the time limit, output
// that is not text) is started again only when both 10 passes and 5 minutes have gone by since
// its last try, until it answers; one answer returns it to every pass. A CLI whose daemon is
// missing (docker, virsh, nvidia-smi without a driver, systemctl without systemd) would
// otherwise cost the host a process every cycle for a section that stays empty either way.
// Logs "collector_tool_skipped" when a run starts being skipped and "collector_tool_answering"
// when it answers again. A run not asked for in a day (the SMART run of a disk that has gone)
// is forgotten.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace larkspire::collectors::linux {

// The arguments of a run as its log events show them: joined by spaces.
std::string tool_arguments_text(const std::vector<std::string>& args);

class ToolBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a pass at `now`; every run of the pass is judged by it.
  void begin_pass(Clock::time_point now);

  // Whether the run of `path` with `args` is to be started in this pass; asking keeps a
  // failing run remembered.
  [[nodiscard]] bool may_start(const std::string& path, const std::vector<std::string>& args);

  // The outcome of a run that was started.
  void record(const std::string& path, const std::vector<std::string>& args, bool answered);

  // The next ask of this run starts it, however it failed before: what held it (a process
  // stuck in the kernel) has ended.
  void allow_next_try(const std::string& path, const std::vector<std::string>& args);

 private:
  struct Failures {
    std::uint32_t in_a_row = 0;
    std::uint64_t last_pass = 0;
    Clock::time_point last_time;
    Clock::time_point last_asked;
    bool try_next = false;
  };

  std::uint64_t pass_ = 0;
  Clock::time_point now_;
  std::map<std::string, Failures> failing_;  // by path and arguments; runs that answer leave
};

}  // namespace larkspire::collectors::linux
