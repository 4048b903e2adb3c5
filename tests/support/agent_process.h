// Runs the agent (or another of our binaries) as a child process with a clean environment,
// capturing its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::support {

struct AgentExit {
  int status = -1;                         // exit status when it exited normally
  int signal = 0;                          // terminating signal, 0 when it exited
  std::string out;                         // standard output (log lines)
  std::string err;                         // standard error
  std::vector<std::string> lines() const;  // stdout split into lines
};

// Signal dispositions and mask a parent leaves to the agent (some supervisors and scripts
// ignore or block signals before they start a service).
struct InheritedSignals {
  std::vector<int> ignored;
  std::vector<int> blocked;
};

class AgentProcess {
 public:
  // Starts the agent binary with exactly `env` (nothing inherited but PATH).
  explicit AgentProcess(std::map<std::string, std::string> env);
  // Starts any binary with arguments and exactly `env` (nothing inherited but PATH).
  AgentProcess(std::string binary, std::vector<std::string> args,
               std::map<std::string, std::string> env);
  // Starts the agent binary with `env`, and with `inherited` instead of default dispositions
  // and an empty mask.
  AgentProcess(std::map<std::string, std::string> env, const InheritedSignals& inherited);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until stdout holds a line containing `needle`; false at the deadline or exit.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds deadline);
  // Lines of stdout so far.
  std::string output_so_far();
  void send_signal(int signal);
  // Waits for exit (killing with SIGKILL at the deadline) and returns what it wrote.
  AgentExit wait(std::chrono::milliseconds deadline);

 private:
  void start(const std::string& binary, std::vector<std::string> args,
             std::map<std::string, std::string> env, const InheritedSignals& inherited);
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> raw_status_;
};

// Runs the agent to completion with `env`.
AgentExit run_agent(std::map<std::string, std::string> env,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace larkspire::support
