// Shared set-up for end-to-end tests: a state directory, a scripted backend with sensible
// defaults, and the agent's environment pointing at them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_process.h"
#include "support/backend_replies.h"
#include "support/files.h"
#include "support/process_table.h"
#include "support/remote_action_script.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace larkspire::test {

using support::AgentExit;
using support::AgentProcess;
using support::count_events;
using support::events_named;
using support::find_event;
using support::LoggedEvent;
using support::numbered_batch_id;
using support::parse_logged_event;
using support::read_file;
using support::run_agent;
using support::telemetry_accepted;

// Where batches are delivered.
constexpr const char* kTelemetry = "/api/v1/agent/telemetry";
using support::TempDir;

inline constexpr const char* kDeviceId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
inline constexpr const char* kAgentToken = "agent-token-e2e";

inline std::string registration_reply(const std::string& modules_json) {
  return std::string("{\"data\":{\"device_id\":\"") + kDeviceId + "\",\"agent_token\":\"" +
         kAgentToken + "\",\"modules\":" + modules_json + "}}";
}

class E2eFixture {
 public:
  explicit E2eFixture(const std::string& modules_json =
                          "[{\"key\":\"system.uptime\",\"is_enabled\":true}]") {
    backend_.set_default("POST", "/api/v1/agent/register",
                         support::ScriptedResponse(201, registration_reply(modules_json)));
    backend_.set_default("POST", "/api/v1/agent/heartbeat", support::ScriptedResponse(204, ""));
    backend_.set_default(
        "GET", "/api/v1/agent/configuration",
        support::ScriptedResponse(200, "{\"data\":{\"modules\":" + modules_json + "}}"));
    backend_.set_default("POST", kTelemetry,
                         support::ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
    // Every cycle polls for remote actions; by default there are none.
    backend_.set_default(
        "GET", std::string(support::kRemoteActionsPath),
        support::ScriptedResponse(
            200, support::poll_reply(kSigningKeyId, signer_.public_key_text(), {})));
  }

  static constexpr const char* kSigningKeyId = "command-key-1";
  const support::Ed25519Signer& signer() const { return signer_; }

  support::TestBackend& backend() { return backend_; }
  std::filesystem::path state_dir() const { return dir_.path() / "state"; }
  std::filesystem::path buffer_dir() const { return state_dir() / "buffer"; }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env{
        {"LARKSPIRE_BACKEND_URL", backend_.base_url()},
        {"LARKSPIRE_STATE_DIR", state_dir().string()},
        {"LARKSPIRE_REGISTRATION_CODE", "one-time-code"},
        {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "30"},
        {"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", "5"},
    };
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }

  std::vector<support::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<support::RecordedRequest> out;
    for (auto& r : backend_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  std::vector<std::filesystem::path> pending_files() const {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(buffer_dir())) return out;
    for (const auto& e : std::filesystem::directory_iterator(buffer_dir())) {
      if (e.path().extension() == ".json") out.push_back(e.path());
    }
    return out;
  }

 private:
  TempDir dir_;
  support::Ed25519Signer signer_ = support::Ed25519Signer::with_seed_byte(7);
  support::TestBackend backend_;
};

// True once the agent rests in its first pause (its SIGINT handler is installed then); false
// when it ended first or the deadline passed.
inline bool wait_for_first_pause(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return false;
    }
    if (support::listens_for_sigint(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits for the agent's first pause, then asks it to stop (SIGINT).
inline void stop_in_pause(AgentProcess& agent,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  ASSERT_TRUE(wait_for_first_pause(agent.pid(), deadline)) << agent.output_so_far();
  agent.send_signal(SIGINT);
}

}  // namespace larkspire::test
