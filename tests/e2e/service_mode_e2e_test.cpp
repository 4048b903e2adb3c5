// --service: the agent as the unit runs it. A start that cannot work however often it is
// tried ends with 78 (EX_CONFIG), on which the unit stops restarting; one that may pass by
// itself keeps status 1, and so does every fatal error of a run without options.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/build_paths.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

TEST(ServiceModeE2eTest, AStartThatCannotWorkEndsWith78AndOneThatMayPassWith1) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;  // over the fixture's, "" removes a variable
    int register_status;                     // the backend's answer; 0: not asked
    int service_status;
    int plain_status;
    std::string err;  // the start of standard error, the same in both modes
  } cases[] = {
      {"invalid value",
       {{"LARKSPIRE_USE_SYSTEM_PROXY", "yes"}},
       0,
       78,
       1,
       "Error: invalid boolean value for LARKSPIRE_USE_SYSTEM_PROXY\n"},
      {"not registered, no code",
       {{"LARKSPIRE_REGISTRATION_CODE", ""}},
       0,
       78,
       1,
       "Error: LARKSPIRE_REGISTRATION_CODE is required for first activation\n"},
      {"used code", {}, 409, 78, 1, "Error: agent registration returned HTTP 409 Conflict\n"},
      {"unknown code",
       {},
       401,
       78,
       1,
       "Error: agent registration returned HTTP 401 Unauthorized\n"},
      {"rate limited",
       {},
       429,
       1,
       1,
       "Error: agent registration returned HTTP 429 Too Many Requests\n"},
      {"backend error",
       {},
       503,
       1,
       1,
       "Error: agent registration returned HTTP 503 Service Unavailable\n"},
      {"backend unreachable",
       {{"LARKSPIRE_BACKEND_URL", "http://127.0.0.1:1/api/v1"}},
       0,
       1,
       1,
       "Error: agent registration request failed\n"},
  };
  for (const auto& c : cases) {
    for (const bool service : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (service ? " (--service)" : " (no option)"));
      E2eFixture fx;
      auto env = fx.env();
      for (const auto& [name, value] : c.env) {
        if (value.empty()) {
          env.erase(name);
        } else {
          env[name] = value;
        }
      }
      if (c.register_status != 0) {
        fx.backend().set_default("POST", "/api/v1/agent/register",
                                 support::ScriptedResponse(c.register_status, "{}"));
      }
      AgentProcess agent(
          support::agent_binary(),
          service ? std::vector<std::string>{"--service"} : std::vector<std::string>{}, env);
      const AgentExit exit = agent.wait(30s);
      EXPECT_EQ(exit.status, service ? c.service_status : c.plain_status) << exit.err;
      EXPECT_EQ(exit.err.substr(0, c.err.size()), c.err);
      EXPECT_EQ(fx.requests_to("/api/v1/agent/register").size(), c.register_status != 0 ? 1U : 0U);
    }
  }
}

TEST(ServiceModeE2eTest, AWorkingStartRunsTheAgentInTheSameProcess) {
  E2eFixture fx;
  AgentProcess agent(support::agent_binary(), {"--service"}, fx.env());
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 20s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(count_events(exit.lines(), "agent_registered"), 1U) << exit.out;
}

}  // namespace
}  // namespace larkspire::test
