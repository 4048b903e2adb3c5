// The agent telling its service manager how it is doing, through a notification socket the
// test owns: readiness, status lines, stopping, and the watchdog keep-alive.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/notify_listener.h"
#include "sys/process_id.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::NotifyListener;
using support::NotifyMessage;

std::vector<std::string> texts(const std::vector<NotifyMessage>& messages) {
  std::vector<std::string> out;
  for (const NotifyMessage& m : messages) out.push_back(m.text);
  return out;
}

std::ptrdiff_t index_of(const std::vector<std::string>& all, const std::string& prefix) {
  const auto at = std::find_if(all.begin(), all.end(),
                               [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  return at == all.end() ? -1 : at - all.begin();
}

std::string abstract_name(const char* what) {
  return "@larkspire-e2e-" + std::string(what) + "-" + std::to_string(sys::own_pid());
}

TEST(ServiceNotifyE2eTest, ReadyAfterRegistrationThenCycleStatusesThenStopping) {
  TempDir dir;
  for (const std::string& name : {(dir.path() / "notify").string(), abstract_name("ready")}) {
    NotifyListener listener(name);
    E2eFixture fixture;
    AgentProcess agent(
        fixture.env({{"NOTIFY_SOCKET", name}, {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
    ASSERT_TRUE(listener.wait_for("STATUS=cycle 1 *", 30s)) << name;
    stop_in_pause(agent);
    const AgentExit exit = agent.wait(20s);
    EXPECT_EQ(exit.status, 0) << exit.err;

    const std::vector<std::string> all = texts(listener.messages());
    ASSERT_FALSE(all.empty()) << name;
    EXPECT_EQ(std::count(all.begin(), all.end(), "READY=1"), 1) << name;
    EXPECT_EQ(index_of(all, "STATUS=registering with the backend"), 0) << name;
    // Start-up gets the request time limit (5 s here) and a margin on top of the unit's.
    EXPECT_EQ(index_of(all, "EXTEND_TIMEOUT_USEC=35000000"), 1) << name;
    EXPECT_EQ(index_of(all, "STATUS=starting"), 2) << name;
    EXPECT_EQ(index_of(all, "READY=1"), 3) << name;
    EXPECT_GT(index_of(all, "STATUS=cycle 0 completed; 0 batches pending; last delivery 2"), 3)
        << name;
    EXPECT_GT(index_of(all, "STATUS=cycle 1 completed;"), index_of(all, "STATUS=cycle 0 ")) << name;
    EXPECT_EQ(all.back(), "STOPPING=1") << name;
    for (const std::string& text : all) {
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
  }
}

// A restart of a registered agent sends no registration request, so it never says it
// registers; and until this process delivers a batch, the status says so rather than
// suggesting that none was ever delivered.
TEST(ServiceNotifyE2eTest, ARegisteredAgentRestartsStartingAndTellsDeliveriesOfThisRunOnly) {
  NotifyListener listener(abstract_name("restart"));
  E2eFixture fixture;
  const auto env =
      fixture.env({{"NOTIFY_SOCKET", listener.name()}, {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}});
  {
    AgentProcess first(env);
    ASSERT_TRUE(listener.wait_for("STATUS=cycle 0 completed; 0 batches pending; last delivery *",
                                  30s));
    stop_in_pause(first);
    EXPECT_EQ(first.wait(20s).status, 0);
  }
  listener.clear();
  fixture.backend().set_default("POST", kTelemetry, support::ScriptedResponse(503, "busy"));
  AgentProcess second(env);
  ASSERT_TRUE(listener.wait_for("STATUS=cycle 0 *", 30s));
  stop_in_pause(second);
  EXPECT_EQ(second.wait(20s).status, 0);
  const std::vector<std::string> all = texts(listener.messages());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "STATUS=starting");
  EXPECT_EQ(index_of(all, "STATUS=registering"), -1);
  EXPECT_EQ(index_of(all, "STATUS=cycle 0 failed: telemetry ingestion returned HTTP 503 Service "
                          "Unavailable; 1 batches pending; no delivery since start; next cycle in "
                          "2 s"),
            index_of(all, "STATUS=cycle 0 "));
}

TEST(ServiceNotifyE2eTest, NoReadinessInADiagnosticsRunOrWhenRegistrationFails) {
  NotifyListener listener(abstract_name("no-ready"));
  {
    E2eFixture fixture;
    TempDir tools;
    const AgentExit exit = run_agent(fixture.env({{"NOTIFY_SOCKET", listener.name()},
                                                  {"LARKSPIRE_DIAGNOSTICS", "true"},
                                                  {"PATH", tools.path().string()}}));
    EXPECT_EQ(exit.status, 0) << exit.err;
    const std::vector<std::string> all = texts(listener.messages());
    EXPECT_EQ(std::count(all.begin(), all.end(), "READY=1"), 0);
  }
  E2eFixture fixture;
  fixture.backend().set_default("POST", "/api/v1/agent/register",
                                support::ScriptedResponse(500, R"({"error":"down"})"));
  const AgentExit exit = run_agent(fixture.env({{"NOTIFY_SOCKET", listener.name()}}));
  EXPECT_EQ(exit.status, 1);
  const std::vector<std::string> all = texts(listener.messages());
  EXPECT_EQ(std::count(all.begin(), all.end(), "READY=1"), 0);
  ASSERT_FALSE(all.empty());
  // The outermost message, the same one the fatal report starts with.
  const std::string outermost = exit.err.substr(7, exit.err.find('\n') - 7);
  EXPECT_EQ(all.back(), "STATUS=stopped by a fatal error: " + outermost) << exit.err;
}

// A diagnostics run is not the service: whatever the service manager's variables say, it
// opens no socket, sends nothing and logs nothing about it. Only a fatal error before the
// mode is known still leaves the fatal status line.
TEST(ServiceNotifyE2eTest, ADiagnosticsRunTellsTheServiceManagerNothing) {
  TempDir dir;
  NotifyListener listener((dir.path() / "notify").string());
  const std::string missing = (dir.path() / "missing").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> received;
  };
  const std::vector<Case> cases = {
      {"bad socket name", {{"NOTIFY_SOCKET", "not-a-socket-name"}}, 0, {}},
      {"missing socket", {{"NOTIFY_SOCKET", missing}, {"WATCHDOG_USEC", "1000"}}, 0, {}},
      {"listening socket, watchdog",
       {{"NOTIFY_SOCKET", listener.name()}, {"WATCHDOG_USEC", "1000"}},
       0,
       {}},
      {"invalid configuration",
       {{"NOTIFY_SOCKET", listener.name()}, {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "soon"}},
       1,
       {"STATUS=stopped by a fatal error: invalid numeric value for "
        "LARKSPIRE_COLLECTION_INTERVAL_SECONDS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    E2eFixture fixture;
    TempDir tools;
    auto env = fixture.env(c.env);
    env["LARKSPIRE_DIAGNOSTICS"] = "true";
    env["PATH"] = tools.path().string();
    const AgentExit exit = run_agent(env);
    EXPECT_EQ(exit.status, c.status) << exit.err;
    EXPECT_EQ(count_events(exit.lines(), "service_notification_failed"), 0U) << exit.out;
    if (c.status == 0) {
      ASSERT_FALSE(exit.lines().empty());
      EXPECT_EQ(parse_logged_event(exit.lines().back()).name(), "agent_diagnostics_completed");
    }
    EXPECT_EQ(texts(listener.messages()), c.received) << exit.err;
    listener.clear();
  }
}

TEST(ServiceNotifyE2eTest, MissingSocketOrWatchdogSettingsNeverStopTheAgent) {
  TempDir dir;
  NotifyListener listener((dir.path() / "notify").string());
  const std::string missing = (dir.path() / "missing").string();
  struct Case {
    std::map<std::string, std::string> env;
    bool received;
    int warnings;
  };
  const std::vector<Case> cases = {
      {{{"WATCHDOG_USEC", "100000"}}, false, 0},
      {{{"NOTIFY_SOCKET", missing}, {"WATCHDOG_USEC", "abc"}}, false, 1},
      {{{"NOTIFY_SOCKET", "not-a-socket-name"}, {"WATCHDOG_USEC", "100000"}}, false, 1},
      {{{"NOTIFY_SOCKET", listener.name()}, {"WATCHDOG_USEC", "100000"}, {"WATCHDOG_PID", "1"}},
       true,
       0},
      {{{"NOTIFY_SOCKET", listener.name()}, {"WATCHDOG_USEC", "-100000"}}, true, 0},
  };
  for (const Case& c : cases) {
    E2eFixture fixture;
    auto env = fixture.env(c.env);
    env["LARKSPIRE_COLLECTION_INTERVAL_SECONDS"] = "1";
    const std::string label = c.env.begin()->first + "=" + c.env.begin()->second;
    AgentProcess agent(env);
    ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", 2}})) << label;
    stop_in_pause(agent);
    const AgentExit exit = agent.wait(20s);
    EXPECT_EQ(exit.status, 0) << label << exit.err;
    EXPECT_EQ(count_events(exit.lines(), "service_notification_failed"),
              static_cast<std::size_t>(c.warnings))
        << label << exit.out;
    const std::vector<std::string> all = texts(listener.messages());
    EXPECT_EQ(!all.empty(), c.received) << label;
    EXPECT_EQ(std::count(all.begin(), all.end(), "WATCHDOG=1"), 0) << label;
    if (c.received) {
      EXPECT_EQ(all.back(), "STOPPING=1") << label;
    }
    listener.clear();
  }
}

TEST(ServiceNotifyE2eTest, WatchdogKeepAlivesGoOnThroughSlowStepsAndThePause) {
  // Keep-alives at least every 2 s and at most every 1 s. The first cycle has a tool that
  // takes most of its 5 s limit and a backend that answers its batch after 3.5 s; each step
  // alone, and the 5 s pause, is longer than the watchdog would allow without keep-alives.
  constexpr auto kInterval = 4s;
  constexpr auto kPause = 5s;
  NotifyListener listener(abstract_name("watchdog"));
  E2eFixture fixture(R"([{"key":"virtualization.containers","is_enabled":true}])");
  fixture.backend().enqueue(
      "POST", std::string(support::kTelemetryPath),
      support::ScriptedResponse(202, support::telemetry_accepted(support::numbered_batch_id(1)))
          .after(3500ms));
  TempDir tools;
  const std::filesystem::path marker = tools.path() / "slept";
  support::write_file(tools.path() / "docker", "#!/bin/sh\n[ -e '" + marker.string() +
                                                   "' ] && exit 0\n: > '" + marker.string() +
                                                   "'\nexec /bin/sleep 4\n");
  std::filesystem::permissions(tools.path() / "docker", std::filesystem::perms::owner_all);
  AgentProcess agent(fixture.env({{"NOTIFY_SOCKET", listener.name()},
                                  {"WATCHDOG_USEC", "4000000"},
                                  {"PATH", tools.path().string()},
                                  {"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", "10"},
                                  {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "5"}}));
  // The pid check passes for the agent's own pid; the table above covers a foreign one.
  ASSERT_TRUE(listener.wait_for("STATUS=cycle 1 *", 60s));
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const std::vector<NotifyMessage> all = listener.messages();
  std::vector<std::chrono::system_clock::time_point> pings;
  std::optional<std::chrono::system_clock::time_point> cycle0;
  std::optional<std::chrono::system_clock::time_point> cycle1;
  for (const NotifyMessage& m : all) {
    if (m.text == "WATCHDOG=1" || m.text == "STOPPING=1") pings.push_back(m.received);
    if (m.text.rfind("STATUS=cycle 0 ", 0) == 0) cycle0 = m.received;
    if (m.text.rfind("STATUS=cycle 1 ", 0) == 0) cycle1 = m.received;
  }
  ASSERT_GE(pings.size(), 8U) << "too few keep-alives for the whole run";
  std::chrono::system_clock::duration longest{0};
  std::chrono::system_clock::duration shortest = std::chrono::hours(1);
  for (std::size_t i = 1; i < pings.size(); ++i) {
    longest = std::max(longest, pings[i] - pings[i - 1]);
    if (i + 1 < pings.size()) shortest = std::min(shortest, pings[i] - pings[i - 1]);
  }
  // Half the interval plus room for a loaded machine, and well under the interval itself.
  EXPECT_LT(longest, kInterval / 2 + 1s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  EXPECT_GT(shortest, kInterval / 4 - 250ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(shortest).count() << " ms";

  // The pause ends when it would without keep-alives: cycle 1 (a quick one) follows cycle 0's
  // status after the pause and its own short work.
  ASSERT_TRUE(cycle0 && cycle1);
  EXPECT_GE(*cycle1 - *cycle0, kPause);
  EXPECT_LT(*cycle1 - *cycle0, kPause + 2500ms);
}

}  // namespace
}  // namespace larkspire::test
