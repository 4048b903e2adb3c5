// The development backend binary as a child process: `serve` on a database file, and the
// command-line invocations that act on the same file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/agent_process.h"

namespace larkspire::support {

class DevBackendProcess {
 public:
  // Runs `--db database serve --port 0` followed by `serve_args`, and waits for its
  // listening line (throws when it does not come).
  DevBackendProcess(const std::filesystem::path& database, std::vector<std::string> serve_args);

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https when serving TLS).
  [[nodiscard]] const std::string& origin() const { return origin_; }

  bool wait_for_output(const std::string& needle, std::chrono::milliseconds deadline) {
    return process_.wait_for_output(needle, deadline);
  }
  void send_signal(int signal) { process_.send_signal(signal); }
  // The exit status, or -1 when it ended by a signal or had to be killed at the deadline.
  int wait(std::chrono::milliseconds deadline);
  // Standard output so far (all of it after wait()).
  const std::string& output();

 private:
  AgentProcess process_;
  int port_ = 0;
  std::string origin_;
  std::string output_;
  bool exited_ = false;
};

// One command-line invocation of the development backend run to its end.
struct DevBackendRun {
  int status = -1;  // exit status; -1 when it ended by a signal
  std::string out;
  std::string err;
};
DevBackendRun run_dev_backend(std::vector<std::string> args,
                              std::chrono::milliseconds deadline = std::chrono::seconds(30));
// `--db database` followed by the command and its arguments.
DevBackendRun run_dev_backend_command(const std::filesystem::path& database,
                                      std::vector<std::string> command);

}  // namespace larkspire::support
