// A fixture with what one of the agent's periodic jobs works with: a scripted backend, a client
// for it, a registered agent's state and its store in a temp dir, and the log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "api/api_client.h"
#include "base/url.h"
#include "identity/state_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace larkspire::support {

class AgentJobTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "token";
  static constexpr const char* kDeviceId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

  // `timeout` is the client's time limit per request.
  explicit AgentJobTest(std::chrono::seconds timeout = std::chrono::seconds(5))
      : store_(state_dir()),
        state_(store_.load_or_create().value()),
        api_(api::ApiClient::create(base::parse_url(backend_.base_url()).value(), timeout, false)
                 .value()) {
    state_.agent_token = kToken;
    state_.device_id = base::Uuid::parse(kDeviceId).value();
  }

  // The agent's state directory; the state in memory is not saved there until a job saves it.
  std::filesystem::path state_dir() const { return dir_.path() / "state"; }

  TestBackend backend_;
  TempDir dir_;
  identity::StateStore store_;
  identity::AgentState state_;
  api::ApiClient api_;
  LogCapture logs_;
};

}  // namespace larkspire::support
