#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/agent_process.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace larkspire::test {
namespace {

using support::AgentExit;
using support::run_agent;
using support::TempDir;

TEST(StartupE2eTest, FatalConfigurationErrorGivesStatusOneAndTheChainOnStderr) {
  TempDir dir;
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
  const AgentExit exit = run_agent({{"LARKSPIRE_DIAGNOSTICS", "true"},
                                    {"LARKSPIRE_BACKEND_URL", backend.base_url()},
                                    {"LARKSPIRE_STATE_DIR", (dir.path() / "state").string()},
                                    {"PATH", (dir.path() / "no-tools").string()}});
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
  EXPECT_EQ(summary.field_names(),
            (std::vector<std::string>{"message", "os", "architecture", "metrics", "snapshots"}));
  // The process snapshot, and one more per battery of the host.
  EXPECT_TRUE(summary["snapshots"].is_number_unsigned()) << summary;
  EXPECT_GE(summary["snapshots"].get<std::uint64_t>(), 1U) << summary;
  EXPECT_EQ(summary.target, "larkspire_agent");
}

}  // namespace
}  // namespace larkspire::test
