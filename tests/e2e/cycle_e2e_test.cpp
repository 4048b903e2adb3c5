#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/ed25519_signer.h"
#include "support/signed_manifest.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::ScriptedResponse;

constexpr const char* kManifestPath = "/releases/manifest.json";

// The periodic steps of four cycles, each in its place: refresh, update check, poll, then the
// cycle's own delivery. Refresh every 2 cycles, update check every 3, poll every 2.
TEST(CycleE2eTest, PeriodicStepsRunWhenDueAndInTheirOrder) {
  E2eFixture fx;
  const support::Ed25519Signer signer = support::Ed25519Signer::with_seed_byte(11);
  // The agent's own version: checked, silent.
  fx.backend().set_default(
      "GET", kManifestPath,
      ScriptedResponse(200, support::signed_manifest_json(
                                signer, {.version = "1.0.1",
                                         .url = "https://downloads.example.com/a.deb"})));
  AgentProcess agent(
      fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"},
              {"LARKSPIRE_CONFIGURATION_REFRESH_CYCLES", "2"},
              {"LARKSPIRE_UPDATE_CHECK_CYCLES", "3"},
              {"LARKSPIRE_REMOTE_ACTION_POLL_CYCLES", "2"},
              {"LARKSPIRE_UPDATE_MANIFEST_URL", fx.backend().origin() + kManifestPath},
              {"LARKSPIRE_UPDATE_PUBLIC_KEY", signer.public_key_text()}}));
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 40s, {{"sequence", 3}}))
      << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const std::string configuration = "GET /api/v1/agent/configuration";
  const std::string manifest = "GET " + std::string(kManifestPath);
  const std::string poll = "GET /api/v1/agent/remote-actions";
  const std::string telemetry = "POST /api/v1/agent/telemetry";
  std::vector<std::string> calls;
  for (const auto& r : fx.backend().requests()) calls.push_back(r.method + " " + r.path);
  const std::vector<std::string> expected = {
      "POST /api/v1/agent/register",
      configuration, manifest, poll, telemetry,  // cycle 0: every step
      telemetry,                                 // cycle 1: none due
      configuration, poll, telemetry,            // cycle 2
      manifest, telemetry,                       // cycle 3
  };
  ASSERT_GE(calls.size(), expected.size()) << exit.out;
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected)
      << exit.out;
  for (const LoggedEvent& event : support::parse_logged_events(exit.lines())) {
    EXPECT_FALSE(event.name().starts_with("agent_update_")) << event;
    EXPECT_NE(event.name(), "backend_unavailable") << event;
  }
}

}  // namespace
}  // namespace larkspire::test
