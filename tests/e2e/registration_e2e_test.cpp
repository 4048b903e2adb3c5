/*
 * Starts real agent processes against a scripted backend and checks how a device activates and
 * what a cycle without telemetry sends. The tests build an E2eFixture for the backend, the
 * environment and the state directory, then compare three traces of a run: logged events, requests
 * the backend received and identity.json on disk. Processes started from one fixture share its
 * state, so a second start finds what the first one stored. The identity file is read after the
 * process has ended.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_parser.h"
#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

TEST(RegistrationE2eTest, FirstStartRegistersThenSigintEndsThePauseAndSecondStartDoesNot) {
  E2eFixture fx(
      "[{\"key\":\"system.uptime\",\"is_enabled\":true},"
      "{\"key\":\"system.cpu\",\"is_enabled\":false},"
      "{\"key\":\"system.memory\",\"is_enabled\":true}]");
  // A failing refresh keeps the list exactly as registration stored it.
  fx.backend().set_default("GET", "/api/v1/agent/configuration",
                           support::ScriptedResponse(503, ""));
  {
    AgentProcess agent(fx.env());
    ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 20s)) << agent.output_so_far();
    stop_in_pause(agent);
    const AgentExit exit = agent.wait(10s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    const auto lines = exit.lines();
    ASSERT_FALSE(lines.empty());
    // Comparing the last line as a whole event also proves that nothing was logged after the
    // shutdown request.
    EXPECT_EQ(parse_logged_event(lines.back()),
              (LoggedEvent{"INFO", {{"message", "agent_shutdown_requested"}}}));
    EXPECT_EQ(count_events(lines, "agent_registered", {{"device_id", kDeviceId}}), 1U);
  }

  const auto registrations = fx.requests_to("/api/v1/agent/register");
  ASSERT_EQ(registrations.size(), 1U);
  const auto& request = registrations[0];
  EXPECT_FALSE(request.header("X-Agent-Token"));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "larkspire-agent/1.0.1");

  const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  const auto body = nlohmann::json::parse(request.body);
  // Member order is taken from base::parse_json, because nlohmann::json sorts object members by
  // name and would hide a change in the order sent.
  std::vector<std::string> keys;
  const auto document = base::parse_json(request.body);
  ASSERT_TRUE(document);
  for (const auto& member : document->members()) {
    keys.push_back(member.name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"registration_code", "installation_id", "public_key",
                                            "hostname", "platform", "operating_system",
                                            "operating_system_version", "architecture",
                                            "agent_version"}));
  EXPECT_EQ(body["registration_code"], "one-time-code");
  EXPECT_EQ(body["installation_id"], identity["installation_id"]);
  EXPECT_EQ(body["public_key"].get<std::string>().size(), 43U);
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["agent_version"], "1.0.1");
  // rfind with position 0 can match at the very start alone, so this is a prefix test; what
  // follows "Linux" depends on the machine.
  EXPECT_EQ(body["operating_system_version"].get<std::string>().rfind("Linux", 0), 0U);

  EXPECT_EQ(identity["agent_token"], kAgentToken);
  EXPECT_EQ(identity["device_id"], kDeviceId);
  // Two plain strings in braces make a JSON array, not a name and value pair. system.cpu is
  // missing because registration delivered it with is_enabled false.
  EXPECT_EQ(identity["enabled_modules"], (nlohmann::json{"system.uptime", "system.memory"}));

  // Second start: registered already, so the code is ignored and nothing is sent to register.
  AgentProcess again(fx.env());
  ASSERT_TRUE(again.wait_for_event("telemetry_batch_accepted", 20s)) << again.output_so_far();
  again.send_signal(SIGTERM);
  const AgentExit exit = again.wait(10s);
  // The process must be ended by the signal itself, unlike the SIGINT run above, which logs its
  // shutdown and exits with 0.
  EXPECT_EQ(exit.signal, SIGTERM) << "SIGTERM keeps its default effect";
  EXPECT_EQ(count_events(exit.lines(), "agent_shutdown_requested"), 0U) << exit.out;
  // The backend's request log spans both processes, so a total of 1 means the second start added
  // none.
  EXPECT_EQ(fx.requests_to("/api/v1/agent/register").size(), 1U);
}

TEST(RegistrationE2eTest, FailedFirstActivationIsFatal) {
  {
    E2eFixture fx;
    auto env = fx.env();
    env.erase("LARKSPIRE_REGISTRATION_CODE");
    const AgentExit exit = run_agent(env);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, "Error: LARKSPIRE_REGISTRATION_CODE is required for first activation\n");
    // The missing code is noticed before any request goes out, not through a refusal by the
    // backend.
    EXPECT_TRUE(fx.backend().requests().empty());
    EXPECT_TRUE(std::filesystem::exists(fx.state_dir() / "identity.json"))
        << "the identity is created before registration";
  }
  {
    E2eFixture fx;
    // The body "x" is no JSON; the expected error names the HTTP status alone, so the body must
    // not change the message.
    fx.backend().enqueue("POST", "/api/v1/agent/register", support::ScriptedResponse(500, "x"));
    const AgentExit exit = run_agent(fx.env());
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, "Error: agent registration returned HTTP 500 Internal Server Error\n");
    // What started, and no event for the fatal error.
    EXPECT_EQ(exit.lines().size(), 1U) << exit.out;
    EXPECT_EQ(count_events(exit.lines(), "agent_started"), 1U) << exit.out;
    const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
    EXPECT_TRUE(identity["agent_token"].is_null());
  }
}

TEST(RegistrationE2eTest, CycleWithoutTelemetrySendsAHeartbeatInstead) {
  E2eFixture fx("[]");
  AgentProcess agent(fx.env());
  // With no module enabled there is no telemetry_batch_accepted event to wait for, so progress is
  // measured by the requests that arrive.
  ASSERT_TRUE(fx.backend().wait_for_requests(2, 20s));
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0);
  const auto heartbeats = fx.requests_to("/api/v1/agent/heartbeat");
  ASSERT_EQ(heartbeats.size(), 1U);
  EXPECT_EQ(heartbeats[0].header("X-Agent-Token"), kAgentToken);
  EXPECT_EQ(heartbeats[0].body.rfind("{\"agent_version\":\"1.0.1\",\"operating_system_version\":\"Linux", 0),
            0U);
  EXPECT_TRUE(fx.requests_to("/api/v1/agent/telemetry").empty());
  const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  // A heartbeat uses up no sequence number: the counter still has its starting value after a full
  // cycle.
  EXPECT_EQ(identity["next_sequence"], 0);
}

}  // namespace
}  // namespace larkspire::test
