/*
 * Starts the agent as a child process with a prepared environment and checks what can be observed
 * from outside: exit status, stderr, the events on stdout, the requests a fake backend received
 * and the files left in the state directory. Runs that end by themselves go through run_agent.
 * Where a test must wait for an event or pass a command-line argument, it holds an AgentProcess
 * and collects the result with wait. Every test creates its own directory or fixture, so none
 * depends on what another left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/agent_process.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace larkspire::test {
namespace {

using support::AgentExit;
using support::run_agent;
using support::TempDir;

TEST(StartupE2eTest, FatalConfigurationErrorGivesStatusOneAndTheChainOnStderr) {
  TempDir dir;
  // The err text is compared as the complete stderr, so an additional line fails the case as well.
  // The parse errors carry a "Caused by" block with the underlying reason; the refused URL has no
  // deeper cause and is one line.
  const struct {
    std::map<std::string, std::string> env;
    const char* err;
  } cases[] = {
      {{{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "30s"}},
       "Error: invalid numeric value for LARKSPIRE_COLLECTION_INTERVAL_SECONDS\n\nCaused by:\n"
       "    invalid digit found in string\n"},
      {{{"LARKSPIRE_BACKEND_URL", "http://example.com/api"}},
       "Error: unencrypted HTTP is only allowed for loopback development endpoints\n"},
      {{{"LARKSPIRE_DIAGNOSTICS", "True"}},
       "Error: invalid boolean value for LARKSPIRE_DIAGNOSTICS\n\nCaused by:\n"
       "    provided string was not `true` or `false`\n"},
  };
  for (const auto& c : cases) {
    // The table is const, so the state directory goes into a copy. All cases name the same path,
    // which works only because none may create it: one that did would fail the cases after it too.
    auto env = c.env;
    env["LARKSPIRE_STATE_DIR"] = (dir.path() / "state").string();
    const AgentExit exit = run_agent(env);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, c.err);
    EXPECT_EQ(exit.out, "") << "a fatal error is never a log event";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state")) << "nothing happens after it";
  }
}

TEST(StartupE2eTest, DiagnosticsRunCreatesTheStateFileAndSendsNothing) {
  TempDir dir;
  support::TestBackend backend;
  // No tool on PATH, so the Linux collector runs none of the host's programs.
  std::filesystem::create_directory(dir.path() / "no-tools");
  // The backend is live, so a request would be recorded instead of merely failing to connect. No
  // stop signal is sent: the diagnostics run has to end by itself.
  const AgentExit exit = run_agent({{"LARKSPIRE_DIAGNOSTICS", "true"},
                                    {"LARKSPIRE_BACKEND_URL", backend.base_url()},
                                    {"LARKSPIRE_STATE_DIR", (dir.path() / "state").string()},
                                    {"PATH", (dir.path() / "no-tools").string()},
                                    // Its summary stays alone even so.
                                    {"LARKSPIRE_COLLECTION_INTERVALL_SECONDS", "10"}});
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.err, "");
  EXPECT_TRUE(backend.requests().empty()) << "diagnostics never touch the network";
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "identity.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state" / "buffer"));
  const auto lines = exit.lines();
  ASSERT_EQ(lines.size(), 1U) << exit.out;
  const support::LoggedEvent summary = support::parse_logged_event(lines[0]);
  EXPECT_EQ(summary.level, "INFO") << summary;
  EXPECT_EQ(summary.name(), "agent_diagnostics_completed") << summary;
  // Vectors are compared, so a missing, additional or reordered field name fails.
  EXPECT_EQ(summary.field_names(),
            (std::vector<std::string>{"message", "os", "architecture", "metrics", "snapshots"}));
  // The process snapshot, and one more per battery of the host.
  EXPECT_TRUE(summary["snapshots"].is_number_unsigned()) << summary;
  // Only a lower bound is possible, because the count depends on the host: 1 without a battery, 3
  // with two.
  EXPECT_GE(summary["snapshots"].get<std::uint64_t>(), 1U) << summary;
  EXPECT_EQ(summary.target, "larkspire_agent");
}

TEST(StartupE2eTest, AgentStartedNamesWhatStartedBeforeRegistration) {
  E2eFixture fx;
  const std::string url = "http://admin:url-password@" + fx.backend().base_url().substr(7);
  AgentProcess agent(fx.env({{"LARKSPIRE_BACKEND_URL", url}}));
  // An accepted batch shows that the agent really reached the backend through the URL with
  // credentials, and that registration lies behind it.
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", std::chrono::seconds(20)))
      << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(std::chrono::seconds(20));
  EXPECT_EQ(exit.status, 0) << exit.err;
  const auto events = support::parse_logged_events(exit.lines());
  ASSERT_GE(events.size(), 2U) << exit.out;
  // Level and fields are compared as a whole. User name and password are both masked, while host
  // and port stay readable.
  EXPECT_EQ(events[0], (support::LoggedEvent{
                           "INFO",
                           {{"message", "agent_started"},
                            {"version", "1.0.1"},
                            {"backend_url", "http://***:***@" + fx.backend().base_url().substr(7)},
                            {"state_dir", fx.state_dir().string()},
                            {"collection_interval_seconds", 30}}}));
  EXPECT_EQ(events[1].name(), "agent_registered") << exit.out;
  EXPECT_EQ(count_events(exit.lines(), "agent_started"), 1U);
  // This searches the raw output, not the parsed first event, so the password is also noticed in
  // any later line.
  EXPECT_EQ(exit.out.find("url-password"), std::string::npos) << exit.out;
}

TEST(StartupE2eTest, UnknownSettingsAreNamedAtStartAndInTheCheck) {
  E2eFixture fx;
  auto env = fx.env({{"LARKSPIRE_COLLECTION_INTERVALL_SECONDS", "10"},
                     {"LARKSPIRE_COMPLETELY_OTHER", "1"},
                     {"LARKSPIRE_REGISTRATON_CODE", "misspelt-code"},
                     {"LARKSPIRE_LOG", "larkspire_agent=info"}});
  // Without the code the start ends before any request.
  env.erase("LARKSPIRE_REGISTRATION_CODE");
  // Builds the event expected for one variable. The closest_known field is left out entirely when
  // there is no near name, not written as an empty text.
  const auto warning = [](const std::string& variable, const std::string& closest) {
    nlohmann::ordered_json fields{{"message", "unknown_setting"}, {"variable", variable}};
    if (!closest.empty()) fields["closest_known"] = closest;
    return support::LoggedEvent{"WARN", fields};
  };
  const std::vector<support::LoggedEvent> expected{
      warning("LARKSPIRE_COLLECTION_INTERVALL_SECONDS", "LARKSPIRE_COLLECTION_INTERVAL_SECONDS"),
      warning("LARKSPIRE_COMPLETELY_OTHER", ""),
      warning("LARKSPIRE_REGISTRATON_CODE", "LARKSPIRE_REGISTRATION_CODE"),
  };
  // The same environment serves a plain start and then --check, so both must report the same
  // warnings.
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "start");
    AgentProcess agent(support::agent_binary(),
                       check ? std::vector<std::string>{"--check"} : std::vector<std::string>{},
                       env);
    const AgentExit exit = agent.wait(std::chrono::seconds(30));
    EXPECT_EQ(exit.status, check ? 78 : 1) << exit.err;
    std::vector<support::LoggedEvent> warnings;
    for (const std::string& line : exit.lines()) {
      // rfind with position 0 can match only at the start, so this is a "starts with" test that
      // keeps plain report lines away from the JSON parser.
      if (line.rfind("{", 0) != 0) continue;  // the check's own report
      const auto event = support::parse_logged_event(line);
      if (event.level == "WARN") warnings.push_back(event);
    }
    // The whole list is compared, so the order counts and a further warning of another kind fails
    // too.
    EXPECT_EQ(warnings, expected) << exit.out;
    // A misspelt variable can still hold a real secret, so its name is printed but its value must
    // not be.
    EXPECT_EQ(exit.out.find("misspelt-code"), std::string::npos) << exit.out;
    // The misspelt variable changed nothing.
    if (check) {
      // The misspelt name asked for 10, yet the check still reports 30.
      EXPECT_NE(exit.out.find("LARKSPIRE_COLLECTION_INTERVAL_SECONDS: 30\n"), std::string::npos)
          << exit.out;
    }
  }
}

}  // namespace
}  // namespace larkspire::test
