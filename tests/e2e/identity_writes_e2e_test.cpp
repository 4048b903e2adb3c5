// How often the agent rewrites identity.json, watched from outside the process: every
// replacement is a rename onto the name, which inotify reports as IN_MOVED_TO.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "support/directory_watch.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

// Renames onto identity.json and temporary files written, counted from the watch's queue.
struct IdentityWrites {
  int renames = 0;
  int temporaries = 0;
};

IdentityWrites identity_writes(support::DirectoryWatch& watch) {
  IdentityWrites writes;
  for (const auto& event : watch.events()) {
    if ((event.mask & IN_MOVED_TO) != 0 && event.name == "identity.json") ++writes.renames;
    if ((event.mask & IN_CLOSE_WRITE) != 0 && event.name == "identity.json.tmp") {
      ++writes.temporaries;
    }
  }
  return writes;
}

// 100 cycles whose only change is the sequence number: one write per 128 batches (the numbers
// are reserved a block ahead), one at the orderly end (the exact next number), and one for each
// real change (fresh identity, registration, first trusted key, the module list that the first
// configuration refresh brings). Polls and refreshes that change nothing write nothing.
TEST(IdentityWritesE2eTest, OnlyChangedStateIsWritten) {
  const std::string uptime = "[{\"key\":\"system.uptime\",\"is_enabled\":true}]";
  E2eFixture fx(uptime);
  fx.backend().set_default(
      "GET", "/api/v1/agent/configuration",
      support::ScriptedResponse(200, "{\"data\":{\"modules\":[{\"key\":\"system.uptime\","
                                     "\"is_enabled\":true},{\"key\":\"system.memory\","
                                     "\"is_enabled\":true}]}}"));
  std::filesystem::create_directories(fx.state_dir());
  support::DirectoryWatch watch(fx.state_dir(), IN_MOVED_TO | IN_CLOSE_WRITE);

  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "0"}}));
  // A hundred batches delivered: numbers start at 0 in a fresh state.
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 120s, {{"sequence", 99}}))
      << agent.output_so_far();
  agent.send_signal(SIGINT);
  const AgentExit exit = agent.wait(30s);
  ASSERT_EQ(exit.status, 0) << exit.err;

  const auto state = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  const int batches = state["next_sequence"].get<int>();
  ASSERT_GE(batches, 100);
  EXPECT_EQ(state["enabled_modules"].size(), 2U);
  EXPECT_EQ(state["trusted_command_keys"].size(), 1U);
  const IdentityWrites writes = identity_writes(watch);
  const int reservations = (batches + 127) / 128;
  EXPECT_EQ(writes.renames, 4 + reservations + 1) << exit.out;
  EXPECT_EQ(writes.temporaries, 4 + reservations + 1) << exit.out;
}

}  // namespace
}  // namespace larkspire::test
