// One agent per state directory: while an agent runs, a second start is refused before it
// touches anything, a diagnostics run beside it writes nothing, and --check names it. The
// lock ends with the agent's own process, whatever children it leaves behind.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/build_paths.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

TEST(StateLockE2eTest, ASecondAgentIsRefusedWhileTheFirstRuns) {
  E2eFixture fx;
  AgentProcess first(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
  // Several cycles: saves, buffered files and deliveries keep the lock where it is.
  ASSERT_TRUE(first.wait_for_event("telemetry_batch_accepted", 20s, {{"sequence", 2}}))
      << first.output_so_far();
  const std::string refusal = "another agent is running with state directory " +
                              fx.state_dir().string() + " (pid " + std::to_string(first.pid()) +
                              ")";
  const auto identity_before = read_file(fx.state_dir() / "identity.json");

  // The second start talks to a backend of its own, so that anything it sent would show.
  support::TestBackend other_backend;
  const auto other_env = fx.env({{"LARKSPIRE_BACKEND_URL", other_backend.base_url()}});
  {
    const AgentExit second = run_agent(other_env);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Error: " + refusal + "\n");
    EXPECT_EQ(second.out, "");
  }
  {
    AgentProcess service(support::agent_binary(), {"--service"}, other_env);
    const AgentExit second = service.wait(30s);
    EXPECT_EQ(second.status, 1) << "passes once the other agent ends";
    EXPECT_EQ(second.err, "Error: " + refusal + "\n");
  }
  {
    // No tools, so the pass runs none of the host's programs.
    TempDir no_tools;
    auto env = other_env;
    env["LARKSPIRE_DIAGNOSTICS"] = "true";
    env["PATH"] = no_tools.path().string();
    const AgentExit diagnostics = run_agent(env);
    EXPECT_EQ(diagnostics.status, 0) << diagnostics.err;
    EXPECT_EQ(diagnostics.err, "");
    const auto lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1U) << diagnostics.out;
    EXPECT_EQ(support::parse_logged_event(lines[0]).name(), "agent_diagnostics_completed");
  }
  {
    AgentProcess check(support::agent_binary(), {"--check"}, other_env);
    const AgentExit checked = check.wait(30s);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(
        checked.out.find("an agent is running with state directory " + fx.state_dir().string() +
                         " (pid " + std::to_string(first.pid()) + ")\n"),
        std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(std::string("registered as device ") + kDeviceId), std::string::npos)
        << checked.out;
  }
  EXPECT_TRUE(other_backend.requests().empty());
  EXPECT_EQ(read_file(fx.state_dir() / "identity.json"), identity_before);
  EXPECT_FALSE(std::filesystem::exists(fx.state_dir() / "identity.json.tmp"));

  // The first goes on; once it has ended, the next start proceeds.
  stop_in_pause(first);
  EXPECT_EQ(first.wait(20s).status, 0);
  AgentProcess next(fx.env());
  EXPECT_TRUE(next.wait_for_event("telemetry_batch_accepted", 20s)) << next.output_so_far();
  stop_in_pause(next);
  EXPECT_EQ(next.wait(20s).status, 0);
}

TEST(StateLockE2eTest, AToolTheKilledAgentLeftBehindDoesNotHoldTheLock) {
  E2eFixture fx(R"([{"key":"virtualization.containers","is_enabled":true}])");
  TempDir tools;
  const std::filesystem::path started = tools.path() / "started";
  // A container tool that outlives the agent: its pid is recorded before it sleeps.
  support::write_file(tools.path() / "docker", "#!/bin/sh\necho $$ > '" + started.string() +
                                                   ".tmp'\n/bin/mv '" + started.string() +
                                                   ".tmp' '" + started.string() +
                                                   "'\nexec /bin/sleep 30\n");
  std::filesystem::permissions(tools.path() / "docker", std::filesystem::perms::owner_all);
  const auto env = fx.env({{"PATH", tools.path().string()}});

  AgentProcess first(env);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(started)) << first.output_so_far();
  const pid_t tool = std::stoi(read_file(started));
  first.send_signal(SIGKILL);
  first.wait(10s);
  ASSERT_EQ(::kill(tool, 0), 0) << "the tool ended with the agent; nothing to show";

  AgentProcess next(env);
  EXPECT_TRUE(next.wait_for_event("agent_started", 20s)) << next.output_so_far();
  next.send_signal(SIGKILL);
  const AgentExit exit = next.wait(10s);
  EXPECT_EQ(exit.err.find("another agent is running"), std::string::npos) << exit.err;
  ::kill(tool, SIGKILL);
}

}  // namespace
}  // namespace larkspire::test
