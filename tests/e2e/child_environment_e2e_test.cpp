// What the agent's children inherit: everything but the variables meant for the agent alone.
#include <filesystem>
#include <string>

#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

TEST(ChildEnvironmentE2eTest, ToolsNeverSeeTheRegistrationCodeOrTheServiceManagersVariables) {
  E2eFixture fixture(R"([{"key":"virtualization.containers","is_enabled":true}])");
  TempDir tools;
  const std::filesystem::path recorded = tools.path() / "env";
  support::write_file(tools.path() / "docker",
                      "#!/bin/sh\n/usr/bin/env > '" + recorded.string() + "'\n");
  std::filesystem::permissions(tools.path() / "docker", std::filesystem::perms::owner_all);

  AgentProcess agent(fixture.env({{"PATH", tools.path().string()},
                                  {"LARKSPIRE_LOG", "larkspire_agent=debug"},
                                  {"NOTIFY_SOCKET", (tools.path() / "no-such-socket").string()},
                                  {"WATCHDOG_USEC", "not a number"},
                                  {"WATCHDOG_PID", "1"}}));
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const std::string seen = read_file(recorded);
  EXPECT_EQ(seen.find("one-time-code"), std::string::npos) << seen;
  for (const char* withheld :
       {"LARKSPIRE_REGISTRATION_CODE=", "NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="}) {
    EXPECT_NE(seen.rfind(withheld, 0), 0U) << seen;
    EXPECT_EQ(seen.find(std::string("\n") + withheld), std::string::npos) << seen;
  }
  // The rest is inherited as it stands.
  EXPECT_NE(seen.find("\nLARKSPIRE_LOG=larkspire_agent=debug\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("LARKSPIRE_STATE_DIR=" + fixture.state_dir().string() + "\n"),
            std::string::npos)
      << seen;
}

}  // namespace
}  // namespace larkspire::test
