// Why the backend cannot be reached, in the log: one line per cause of a run of failed cycles
// with the whole error chain, one line when it ends, and no secret in either.
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

std::string poll_ok(const E2eFixture& fx) {
  return support::poll_reply(E2eFixture::kSigningKeyId, fx.signer().public_key_text(), {});
}

void expect_no_secret(const AgentExit& exit) {
  for (const std::string secret : {"s3cret", kAgentToken, "one-time-code"}) {
    EXPECT_EQ(exit.out.find(secret), std::string::npos) << secret << "\n" << exit.out;
  }
}

// Two polls that time out (one transport error code, texts with their own timings), then a
// 503, then a backend that answers: two reasons, then the end of a streak of three cycles.
TEST(FailureReasonsE2eTest, EachCauseOfAStreakOnceThenItsEnd) {
  E2eFixture fx;
  const std::string poll_path(support::kRemoteActionsPath);
  fx.backend().enqueue("GET", poll_path, support::ScriptedResponse(200, poll_ok(fx)).after(3s));
  fx.backend().enqueue("GET", poll_path, support::ScriptedResponse(200, poll_ok(fx)).after(3s));
  fx.backend().enqueue("GET", poll_path, support::ScriptedResponse(503, "busy"));
  AgentProcess agent(fx.env(
      {{"LARKSPIRE_BACKEND_URL",
        "http://user:s3cret@127.0.0.1:" + std::to_string(fx.backend().port()) + "/api/v1"},
       {"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", "1"}}));
  ASSERT_TRUE(agent.wait_for_event("backend_reachable", 60s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  const std::vector<std::string> lines = exit.lines();

  const auto reasons = events_named(lines, "backend_request_failed");
  ASSERT_EQ(reasons.size(), 2U) << exit.out;
  EXPECT_EQ(reasons[0].level, "WARN");
  EXPECT_EQ(reasons[0].field_names(),
            (std::vector<std::string>{"message", "operation", "error_chain"}));
  EXPECT_EQ(reasons[0].text("operation"), "remote-action poll");
  EXPECT_EQ(reasons[0].text("error_chain").rfind("remote-action poll failed: Timeout was reached", 0),
            0U)
      << reasons[0];
  EXPECT_TRUE(reasons[1].holds({{"operation", "remote-action poll"},
                                {"error_chain",
                                 "remote-action poll returned HTTP 503 Service Unavailable"}}))
      << reasons[1];

  // The specified events stay as they are: the outermost message only, one per failed cycle.
  const auto failures = events_named(lines, "remote_action_processing_failed");
  ASSERT_EQ(failures.size(), 3U) << exit.out;
  EXPECT_EQ(failures[0].text("error"), "remote-action poll failed");
  EXPECT_EQ(failures[1].text("error"), "remote-action poll failed");
  EXPECT_EQ(failures[2].text("error"), "remote-action poll returned HTTP 503 Service Unavailable");
  EXPECT_EQ(count_events(lines, "backend_unavailable"), 3U);

  const auto reachable = events_named(lines, "backend_reachable");
  ASSERT_EQ(reachable.size(), 1U) << exit.out;
  EXPECT_EQ(reachable[0].level, "INFO");
  EXPECT_EQ(reachable[0].field_names(),
            (std::vector<std::string>{"message", "failed_cycles", "seconds_since_first_failure"}));
  EXPECT_EQ(reachable[0]["failed_cycles"], 3);
  // From the first timeout: the pauses of 2, 4 and 8 s and the second 1 s time limit.
  EXPECT_GE(reachable[0]["seconds_since_first_failure"].get<int>(), 14) << reachable[0];
  EXPECT_LT(reachable[0]["seconds_since_first_failure"].get<int>(), 40) << reachable[0];
  expect_no_secret(exit);
}

// The HTTP library quotes a proxy setting it cannot use, password and all.
TEST(FailureReasonsE2eTest, AProxyPasswordQuotedByTheHttpLibraryIsRedacted) {
  E2eFixture fx;
  {
    AgentProcess registering(fx.env());
    stop_in_pause(registering);
    ASSERT_EQ(registering.wait(20s).status, 0);
  }
  AgentProcess agent(fx.env({{"LARKSPIRE_USE_SYSTEM_PROXY", "true"},
                             {"HTTP_PROXY", "foo://user:s3cret@127.0.0.1:9"}}));
  ASSERT_TRUE(agent.wait_for_event("backend_unavailable", 30s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  const auto reasons = events_named(exit.lines(), "backend_request_failed");
  ASSERT_EQ(reasons.size(), 1U) << exit.out;
  EXPECT_NE(reasons[0].text("error_chain").find("'foo://***@127.0.0.1:9'"), std::string::npos)
      << reasons[0];
  expect_no_secret(exit);
}

}  // namespace
}  // namespace larkspire::test
