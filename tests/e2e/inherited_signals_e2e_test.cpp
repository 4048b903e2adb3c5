// The agent started by a parent that ignores or blocks signals, as some supervisors and
// scripts do: SIGCHLD and SIGINT must work as if the parent had left them alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::InheritedSignals;

struct InheritedCase {
  const char* name;
  InheritedSignals inherited;
};

const InheritedCase kInheritedCases[] = {
    {"ignored", {.ignored = {SIGCHLD, SIGINT}, .blocked = {}}},
    {"blocked", {.ignored = {}, .blocked = {SIGCHLD, SIGINT}}},
    {"ignored and blocked", {.ignored = {SIGCHLD, SIGINT}, .blocked = {SIGCHLD, SIGINT}}},
};

// The diagnostics summary; nothing when the run wrote none.
std::optional<LoggedEvent> summary_of(const AgentExit& exit) {
  return find_event(exit.lines(), "agent_diagnostics_completed");
}

std::ptrdiff_t warnings_of(const AgentExit& exit) {
  return std::ranges::count(support::parse_logged_events(exit.lines()), std::string("WARN"),
                            &LoggedEvent::level);
}

// Every tool run waits for its child: with SIGCHLD ignored the kernel would reap the child
// first and the run would fail, taking the tool's metrics and snapshot with it.
TEST(InheritedSignalsE2eTest, ToolRunsCountTheSameWhateverTheParentLeft) {
  E2eFixture fx;
  TempDir tools;
  support::write_script(tools.path() / "nvidia-smi", "echo '0, Tesla T4, 15, 1024, 15360, 45'");
  const auto env = fx.env({{"LARKSPIRE_DIAGNOSTICS", "true"}, {"PATH", tools.path().string()}});
  const AgentExit clean = AgentProcess(env).wait(60s);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const auto want = summary_of(clean);
  ASSERT_TRUE(want) << clean.out;

  for (const InheritedCase& c : kInheritedCases) {
    SCOPED_TRACE(c.name);
    const AgentExit exit = AgentProcess(env, c.inherited).wait(60s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    const auto got = summary_of(exit);
    ASSERT_TRUE(got) << exit.out;
    EXPECT_EQ((*got)["metrics"], (*want)["metrics"]) << exit.out;
    EXPECT_EQ((*got)["snapshots"], (*want)["snapshots"]) << exit.out;
    EXPECT_EQ(warnings_of(exit), warnings_of(clean)) << exit.out;
  }
}

// Until the first pause SIGINT has its default effect: it ends the agent at once, here while
// the registration reply is still on its way.
TEST(InheritedSignalsE2eTest, SigintBeforeTheFirstPauseEndsTheAgent) {
  for (const InheritedCase& c : kInheritedCases) {
    SCOPED_TRACE(c.name);
    E2eFixture fx;
    fx.backend().enqueue("POST", "/api/v1/agent/register",
                         support::ScriptedResponse(201, registration_reply("[]")).after(20s));
    AgentProcess agent(fx.env({{"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", "30"}}), c.inherited);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (fx.requests_to("/api/v1/agent/register").empty() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(fx.requests_to("/api/v1/agent/register").empty()) << agent.output_so_far();
    agent.send_signal(SIGINT);
    const AgentExit exit = agent.wait(5s);
    EXPECT_EQ(exit.signal, SIGINT) << exit.out << exit.err;
  }
}

}  // namespace
}  // namespace larkspire::test
