// scripts/demo itself, on the binaries of this build: the operator's whole scenario end to end
// (enrolment, telemetry, a signed diagnostics.collect and a process.terminate of a sleep the
// script started, an announced update) must run to "demo: ok" and say so in its summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "collectors/system/host_identity.h"
#include "support/agent_process.h"
#include "support/build_paths.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

// The process group of each child of `parent`, by the child's command name (from /proc).
std::map<std::string, long> child_groups(pid_t parent) {
  std::map<std::string, long> groups;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (rest >> state >> ppid >> pgrp && ppid == parent) {
      groups[stat.substr(open + 1, close - open - 1)] = pgrp;
    }
  }
  return groups;
}

TEST(DemoE2eTest, RunsTheWholeScenarioAndSummarisesIt) {
  support::AgentProcess demo("/bin/bash", {support::source_dir() + "/scripts/demo", "--no-build"},
                             {{"DEMO_BUILD_DIR", support::build_dir()}});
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
        // Named by the running agent as the kernel reports it to a program of this build:
        // aarch64 for the arm64 build under emulation, armv7l for the armhf one.
        "diagnostics:       diagnostics.collect carried out and reported: {\"architecture\":\"" +
            collectors::system::architecture() + "\",",
        std::string(") ended by SIGTERM\n"), update_line,
        std::string("status page:       http://127.0.0.1:"), std::string("\n== demo: ok\n")}) {
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
  }
  // What the agent did, from its own log lines as the demo shows them.
  EXPECT_GE(support::count_events(exit.lines(), "remote_action_completed"), 1U) << out;
  EXPECT_EQ(support::count_events(exit.lines(), "remote_action_rejected"), 0U) << out;
  // The script's own variables are not the agent's settings.
  EXPECT_EQ(support::count_events(exit.lines(), "unknown_setting"), 0U) << out;
}

// Ctrl-C reaches the terminal's whole process group. The script alone must take it and stop
// the agent before the backend, so that the agent's last delivery still finds its backend.
TEST(DemoE2eTest, CtrlCOnTheTerminalStopsEverythingInOrder) {
  // A session of its own stands in for the terminal's process group.
  support::AgentProcess demo(
      "/usr/bin/setsid",
      {"/bin/bash", support::source_dir() + "/scripts/demo", "--keep-running", "--no-build"},
      {{"DEMO_BUILD_DIR", support::build_dir()}});
  ASSERT_TRUE(demo.wait_for_output("press Ctrl-C to stop", 180s)) << demo.output_so_far();
  // Only the script is in the group that Ctrl-C reaches; the agent and the backend are not.
  const std::map<std::string, long> groups = child_groups(demo.pid());
  for (const char* name : {"larkspire-agent", "larkspire-dev-b"}) {
    ASSERT_TRUE(groups.contains(name)) << name;
    EXPECT_NE(groups.at(name), demo.pid()) << name << " would get the terminal's Ctrl-C";
  }
  ASSERT_EQ(::kill(-demo.pid(), SIGINT), 0);
  const support::AgentExit exit = demo.wait(60s);
  ASSERT_EQ(exit.signal, 0) << exit.out << exit.err;
  EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
  EXPECT_EQ(exit.err.find("FAILED"), std::string::npos) << exit.err;
  EXPECT_NE(exit.out.find("\n== demo: ok\n"), std::string::npos) << exit.out;
}

}  // namespace
}  // namespace larkspire::test
