#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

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
  const std::string& line = lines[0];
  const auto at = [&line](const char* text) { return line.find(text); };
  EXPECT_NE(at("\"level\":\"INFO\",\"fields\":{\"message\":\"agent_diagnostics_completed\","
               "\"os\":"),
            std::string::npos)
      << line;
  EXPECT_LT(at("\"os\":"), at("\"architecture\":"));
  EXPECT_LT(at("\"architecture\":"), at("\"metrics\":"));
  // The process snapshot, and one more per battery of the host.
  EXPECT_LT(at("\"metrics\":"), at("\"snapshots\":"));
  EXPECT_TRUE(std::regex_search(line, std::regex(R"("snapshots":[1-9][0-9]*\})"))) << line;
  EXPECT_NE(at("},\"target\":\"larkspire_agent\"}"), std::string::npos);
}

}  // namespace
}  // namespace larkspire::test
