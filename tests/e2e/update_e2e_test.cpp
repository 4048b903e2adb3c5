/*
 * Runs the agent process against scripted update manifests and checks what it logs, what it
 * requests, and that its telemetry goes on regardless. A check happens inside a collection cycle,
 * before that cycle's delivery, so a test can wait for a delivery and know that the check is over.
 * The manifests are signed with a key made from a fixed seed, and the agent gets the matching
 * public key through its environment.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/timestamp.h"
#include "e2e/e2e_fixture.h"
#include "support/ed25519_signer.h"
#include "support/signed_manifest.h"
#include "support/unanswered_listener.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::ScriptedResponse;

constexpr const char* kManifestPath = "/releases/manifest.json";

// Keeps the update events in log order and drops the rest, so a test can compare the whole list.
// The parsed vector is a temporary that lives until the loop ends, which is why its elements can
// be moved out.
std::vector<LoggedEvent> update_events(const std::vector<std::string>& lines) {
  std::vector<LoggedEvent> out;
  for (LoggedEvent& event : support::parse_logged_events(lines)) {
    if (event.name().starts_with("agent_update_")) out.push_back(std::move(event));
  }
  return out;
}

TEST(UpdateE2eTest, EachManifestOutcomeInTurnNeverDisturbsTheCycle) {
  E2eFixture fx;
  const support::Ed25519Signer signer = support::Ed25519Signer::with_seed_byte(11);
  const std::string newer = support::signed_manifest_json(
      signer, {.version = "1.0.2", .url = "https://downloads.example.com/larkspire-1.0.2.deb"});
  // The URL is changed after signing. The replacement has the same nine characters in length, so
  // the JSON stays well formed and the signature is what fails. The version member is not touched,
  // because there 1.0.2 is not followed by .deb.
  std::string forged = newer;
  forged.replace(forged.find("1.0.2.deb"), 9, "1.0.3.deb");
  const std::string same = support::signed_manifest_json(
      signer, {.version = "1.0.1", .url = "https://downloads.example.com/larkspire-1.0.1.deb"});
  // This one is signed correctly, so it passes the signature check and is refused for its URL
  // scheme.
  const std::string plain_http = support::signed_manifest_json(
      signer, {.version = "1.0.2", .url = "http://downloads.example.com/larkspire-1.0.2.deb"});
  fx.backend().enqueue("GET", kManifestPath, ScriptedResponse(200, newer));
  fx.backend().enqueue("GET", kManifestPath, ScriptedResponse(200, same));
  fx.backend().enqueue("GET", kManifestPath, ScriptedResponse(200, forged));
  fx.backend().enqueue("GET", kManifestPath, ScriptedResponse(404, "not here"));
  fx.backend().enqueue("GET", kManifestPath, ScriptedResponse(200, plain_http));
  // Checks after the fifth get the running version again, which logs nothing, so the event count
  // does not depend on how many cycles follow.
  fx.backend().set_default("GET", kManifestPath, ScriptedResponse(200, same));

  AgentProcess agent(
      fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"},
              {"LARKSPIRE_UPDATE_CHECK_CYCLES", "0"},
              {"LARKSPIRE_UPDATE_MANIFEST_URL", fx.backend().origin() + kManifestPath},
              {"LARKSPIRE_UPDATE_PUBLIC_KEY", signer.public_key_text()}}));
  ASSERT_TRUE(agent.wait_for_event("agent_update_check_failed", 40s,
                                   {{"error", "update artifacts must be downloaded over HTTPS"}}))
      << agent.output_so_far();
  // A stop during the cycle would leave its batch buffered: stop once it was delivered.
  const auto delivered_after_check = [&fx] {
    // Each cycle asks for the manifest first and delivers afterwards, so equal counts mean that
    // the latest cycle has delivered its batch.
    return fx.requests_to("/api/v1/agent/telemetry").size() >= fx.requests_to(kManifestPath).size();
  };
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!delivered_after_check() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const auto events = update_events(exit.lines());
  ASSERT_EQ(events.size(), 4U) << exit.out;
  EXPECT_EQ(events[0], (LoggedEvent{"INFO",
                                    {{"message", "agent_update_available"},
                                     {"version", "1.0.2"},
                                     {"url", "https://downloads.example.com/larkspire-1.0.2.deb"}},
                                    "larkspire_agent"}));
  // The same version in the second cycle is silent; then one warning per failed check.
  const char* errors[] = {"update manifest signature verification failed",
                          "public metadata request returned HTTP 404 Not Found",
                          "update artifacts must be downloaded over HTTPS"};
  // Event 0 is the available update, so error i belongs to event i + 1: the forged manifest, the
  // 404 and the plain HTTP URL, from the third, fourth and fifth cycle.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(
        events[i + 1],
        (LoggedEvent{"WARN", {{"message", "agent_update_check_failed"}, {"error", errors[i]}}}));
  }
  EXPECT_EQ(count_events(exit.lines(), "backend_unavailable"), 0U) << exit.out;
  const auto manifest_requests = fx.requests_to(kManifestPath);
  ASSERT_GE(manifest_requests.size(), 5U);
  for (const auto& request : manifest_requests) {
    EXPECT_EQ(request.method, "GET");
    // The manifest comes from the same origin as the API here, so a token added by host would show
    // up.
    EXPECT_EQ(request.header_count("X-Agent-Token"), 0U) << "the manifest is public";
  }
  // Every check was followed by the cycle's own delivery.
  EXPECT_GE(fx.requests_to("/api/v1/agent/telemetry").size(), manifest_requests.size());
}

TEST(UpdateE2eTest, OnlyOneOfUrlAndKeyMeansNoCheckAtAll) {
  const support::Ed25519Signer signer = support::Ed25519Signer::with_seed_byte(11);
  for (const bool with_url : {true, false}) {
    E2eFixture fx;
    // Version 9.0.0 would be reported as available if a check took place, so the missing event
    // means that none did. With a check setting of 0 the first cycle would already make one, and a
    // single delivery is enough to wait for.
    fx.backend().set_default(
        "GET", kManifestPath,
        ScriptedResponse(200, support::signed_manifest_json(
                                  signer, {.version = "9.0.0", .url = "https://x.example/a"})));
    auto env = fx.env({{"LARKSPIRE_UPDATE_CHECK_CYCLES", "0"}});
    if (with_url) {
      env["LARKSPIRE_UPDATE_MANIFEST_URL"] = fx.backend().origin() + kManifestPath;
    } else {
      env["LARKSPIRE_UPDATE_PUBLIC_KEY"] = signer.public_key_text();
    }
    AgentProcess agent(env);
    ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s)) << agent.output_so_far();
    stop_in_pause(agent);
    const AgentExit exit = agent.wait(10s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_TRUE(update_events(exit.lines()).empty()) << exit.out;
    for (const auto& request : fx.backend().requests()) {
      EXPECT_EQ(request.path.rfind("/api/v1/agent/", 0), 0U) << request.path;
    }
  }
}

TEST(UpdateE2eTest, SilentManifestServerFailsOnceWithinTheTimeLimitAndKeepsTheInterval) {
  E2eFixture fx;
  const support::UnansweredListener silent;
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"},
                             {"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", "2"},
                             {"LARKSPIRE_UPDATE_MANIFEST_URL", silent.origin() + "/manifest.json"},
                             {"LARKSPIRE_UPDATE_PUBLIC_KEY",
                              support::Ed25519Signer::with_seed_byte(11).public_key_text()}}));
  // Three cycles have passed by batch 2. A check in each of them would log three failures, not
  // one.
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 40s, {{"sequence", 2}}))
      << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  const auto lines = exit.lines();

  // Checked in cycle 0 only (every 120 cycles by default), and that check failed once.
  const auto events = update_events(lines);
  ASSERT_EQ(events.size(), 1U) << exit.out;
  EXPECT_EQ(events[0].fields,
            (nlohmann::ordered_json{{"message", "agent_update_check_failed"},
                                    {"error", "public metadata request failed"}}));
  // It waited out the request time limit (so the server really was silent), and no longer.
  const auto registered = find_event(lines, "agent_registered");
  ASSERT_TRUE(registered) << exit.out;
  const auto waited = base::parse_rfc3339(events[0].timestamp).value() -
                      base::parse_rfc3339(registered->timestamp).value();
  // The limit is set to 2 seconds; the lower bound leaves 100 ms of tolerance for comparing logged
  // timestamps.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s);
  // Not a backend failure: the pause stayed the collection interval.
  EXPECT_EQ(count_events(lines, "backend_unavailable"), 0U) << exit.out;
}

}  // namespace
}  // namespace larkspire::test
