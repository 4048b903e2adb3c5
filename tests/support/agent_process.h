// Runs the agent (or another of our binaries) as a child process with a clean environment,
// capturing its output. A thread of its own reads both streams all the time, so the process
// never stops on a full pipe however much it writes while the test waits on something else.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/logged_event.h"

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
  // Waits until stdout holds a logged event named `name` whose fields hold `subset`; false at
  // the deadline or exit.
  bool wait_for_event(std::string_view name, std::chrono::milliseconds deadline,
                      const nlohmann::ordered_json& subset = nlohmann::ordered_json::object());
  // Lines of stdout so far.
  std::string output_so_far();
  void send_signal(int signal);
  // Waits for exit (killing with SIGKILL at the deadline) and returns what it wrote.
  AgentExit wait(std::chrono::milliseconds deadline);

 private:
  void start(const std::string& binary, std::vector<std::string> args,
             std::map<std::string, std::string> env, const InheritedSignals& inherited);
  // Waits until `done` (called with mutex_ held) is true; false at the deadline, or when it is
  // still false once the process has ended and its output settled.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline);
  // Starts the reading thread unless it runs.
  void start_reading();
  void read_streams();
  // True once the process has been reaped (without blocking).
  bool reaped();
  // After the exit: waits until both streams are closed or quiet for 100 ms (a child the
  // process left behind may hold them open).
  void settle(std::unique_lock<std::mutex>& lock);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> raw_status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;           // guarded by mutex_
  std::string err_;           // guarded by mutex_
  bool closed_ = false;       // both streams at their end; guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Runs the agent to completion with `env`.
AgentExit run_agent(std::map<std::string, std::string> env,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace larkspire::support
