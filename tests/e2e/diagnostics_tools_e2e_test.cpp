// A diagnostics run starts every installed tool once and holds each, the update listings
// included, to the usual 5 s limit.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

TEST(DiagnosticsToolsE2eTest, ASlowAptGetIsEndedByTheUsualLimit) {
  E2eFixture fx;
  TempDir tools;
  TempDir seen;
  const std::filesystem::path trace = seen.path() / "trace";
  support::write_script(tools.path() / "apt-get",
                        "PATH=/usr/bin:/bin\necho started >> '" + trace.string() +
                            "'\nsleep 8\necho finished >> '" + trace.string() +
                            "'\necho 'Inst zip [1] (2 Debian:12 [amd64])'");
  const AgentExit exit =
      run_agent(fx.env({{"LARKSPIRE_DIAGNOSTICS", "true"}, {"PATH", tools.path().string()}}), 30s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  ASSERT_FALSE(exit.lines().empty());
  EXPECT_EQ(parse_logged_event(exit.lines().back()).name(), "agent_diagnostics_completed");
  // Killed with its group at the limit: it never got to its end.
  EXPECT_EQ(read_file(trace), "started\n");
}

}  // namespace
}  // namespace larkspire::test
