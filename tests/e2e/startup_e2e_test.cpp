#include <gtest/gtest.h>

#include <filesystem>

#include "support/agent_process.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace larkspire::test
