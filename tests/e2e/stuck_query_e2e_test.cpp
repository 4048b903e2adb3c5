// The agent with a size query stuck in the kernel: a FUSE file system of the test's own whose
// server reads every STATFS and never answers, so the caller sits in an uninterruptible wait
// that even SIGKILL does not end. The agent runs in a PID namespace of the test whose PID 1
// sees the test's private mounts, so it measures "the host's" disks, this mount among them.
// Whatever ends it (SIGINT in the pause, the end of a diagnostics run, agent.restart), the
// process exits promptly, and the mount has one outstanding query however many cycles pass.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>

#include "e2e/e2e_fixture.h"
#include "e2e/fault_runs.h"
#include "support/pid_namespace.h"
#include "support/silent_fuse.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::CommandDraft;

constexpr const char* kModules =
    R"([{"key":"system.uptime","is_enabled":true},{"key":"storage.filesystems","is_enabled":true}])";

enum class Ending { kSigint, kDiagnostics, kRestartAction };

TEST(StuckQueryE2eTest, TheAgentEndsPromptlyWithAQueryStuckInTheKernel) {
  support::TempDir dir;
  std::string why_not;
  auto fuse = support::SilentFuse::mount_private(dir.path() / "mnt", why_not);
  if (!fuse) GTEST_SKIP() << why_not;
  const auto ns = support::PidNamespace::make(why_not);
  if (!ns) {
    fuse.reset();
    GTEST_SKIP() << why_not;
  }
  const std::string mount_label = "\"mount\":\"" + fuse->point().string() + "\"";

  const struct {
    const char* name;
    Ending ending;
  } cases[] = {{"SIGINT in the pause", Ending::kSigint},
               {"diagnostics run", Ending::kDiagnostics},
               {"agent.restart", Ending::kRestartAction}};
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E2eFixture fx(kModules);
    std::map<std::string, std::string> extra{{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}};
    if (c.ending == Ending::kDiagnostics) extra["LARKSPIRE_DIAGNOSTICS"] = "true";
    std::unique_ptr<AgentProcess> agent;
    const auto start = Clock::now();
    ns->inside([&] { agent = std::make_unique<AgentProcess>(fx.env(extra)); });
    ASSERT_TRUE(agent->wait_for_event("filesystem_unresponsive", 30s)) << agent->output_so_far();
    ASSERT_TRUE(fuse->wait_for_statfs(++requests, 10s)) << "the server read the request";

    Clock::time_point asked = Clock::now();
    switch (c.ending) {
      case Ending::kSigint:
        // A few cycles with the query still stuck: it is not asked again.
        ASSERT_TRUE(agent->wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", 3}}))
            << agent->output_so_far();
        stop_in_pause(*agent);
        asked = Clock::now();
        break;
      case Ending::kDiagnostics:
        asked = start;
        break;
      case Ending::kRestartAction: {
        const CommandDraft restart = CommandDraft::valid_now("agent.restart");
        support::accept_action(fx.backend(), restart.action_id);
        fx.backend().enqueue(
            "GET", "/api/v1/agent/remote-actions",
            support::ScriptedResponse(
                200, support::poll_reply(E2eFixture::kSigningKeyId, fx.signer().public_key_text(),
                                         {support::signed_envelope(restart, fx.signer())})));
        asked = Clock::now();
        break;
      }
    }
    const AgentExit exit = agent->wait(30s);
    const auto took = Clock::now() - asked;
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.signal, 0);
    EXPECT_LT(took, c.ending == Ending::kDiagnostics ? 10s : 5s);
    const auto lines = exit.lines();
    const char* last = c.ending == Ending::kSigint        ? "agent_shutdown_requested"
                       : c.ending == Ending::kDiagnostics ? "agent_diagnostics_completed"
                                                          : "agent_restart_action_completed";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(parse_logged_event(lines.back()).name(), last) << exit.out;
    EXPECT_EQ(count_events(lines, "host_filesystems_not_visible"), 0U) << "PID 1's view";
    const auto stuck = events_named(lines, "filesystem_unresponsive");
    ASSERT_EQ(stuck.size(), 1U) << exit.out;
    EXPECT_EQ(stuck[0].text("mount"), fuse->point().string()) << stuck[0];
    EXPECT_EQ(fuse->statfs_requests(), requests) << "one outstanding query per stuck mount";
    for (const auto& batch : fx.requests_to(kTelemetry)) {
      EXPECT_NE(batch.body.find("\"mount\":\"/\""), std::string::npos) << "the root is measured";
      EXPECT_EQ(batch.body.find(mount_label), std::string::npos) << "the stuck mount is left out";
    }
  }
  // The stuck helpers end once the server is gone; then the namespace can end.
  fuse->die();
}

}  // namespace
}  // namespace larkspire::test
