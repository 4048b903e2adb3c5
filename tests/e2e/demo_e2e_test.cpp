// scripts/demo itself, on the binaries of this build: the operator's whole scenario end to end
// (enrolment, telemetry, a signed diagnostics.collect and a process.terminate of a sleep the
// script started, an announced update) must run to "demo: ok" and say so in its summary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "collectors/system/host_identity.h"
#include "support/agent_process.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

TEST(DemoE2eTest, RunsTheWholeScenarioAndSummarisesIt) {
  support::AgentProcess demo("/bin/bash",
                             {std::string(LARKSPIRE_SOURCE_DIR) + "/scripts/demo", "--no-build"},
                             {{"LARKSPIRE_DEMO_BUILD_DIR", LARKSPIRE_BUILD_DIR}});
  const support::AgentExit exit = demo.wait(180s);
  ASSERT_EQ(exit.signal, 0) << exit.out << exit.err;
  ASSERT_EQ(exit.status, 0) << exit.out << exit.err;
  const std::string& out = exit.out;
  const auto summary_at = out.find("\n== summary\n");
  ASSERT_NE(summary_at, std::string::npos) << out;
  const std::string summary = out.substr(summary_at);
  const std::string update_line =
      "update:            agent_update_available 1.0.2 at "
      "https://downloads.larkspire.invalid/larkspire-agent_1.0.2_amd64.deb\n";
  for (const std::string& line :
       {std::string("registered:        device "), std::string("telemetry:         "),
        // Named by the running agent: aarch64 for the arm64 build under emulation.
        "diagnostics:       diagnostics.collect carried out and reported: {\"architecture\":\"" +
            std::string(collectors::system::build_architecture()) + "\",",
        std::string(") ended by SIGTERM\n"), update_line,
        std::string("status page:       http://127.0.0.1:"), std::string("\n== demo: ok\n")}) {
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
  }
  // What the agent did, from its own log lines as the demo shows them.
  EXPECT_NE(out.find("\"message\":\"remote_action_completed\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"message\":\"remote_action_rejected\""), std::string::npos) << out;
}

}  // namespace
}  // namespace larkspire::test
