// The agent binary with entries planted in its state directory by someone else: a link under
// the identity's temporary name, and a FIFO or a link to an endless device under the first
// pending buffer name. The agent writes nothing outside its directory, does not hang, and
// delivers nothing past the entry it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/e2e_fixture.h"
#include "support/hang_guard.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(PlantedEntriesE2eTest, LinksAndSpecialFilesInTheStateDirectoryAreNotFollowed) {
  const struct {
    const char* name;
    void (*plant)(const fs::path& at);
  } cases[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E2eFixture fx;
    const fs::path outside = fx.state_dir().parent_path() / "outside";
    support::write_file(outside, "not the agent's");
    fs::permissions(outside, fs::perms(0644));
    fs::create_directories(fx.buffer_dir());
    fs::create_symlink(outside, fx.state_dir() / "identity.json.tmp");
    // Sequence 0 and the lowest key: ahead of every batch the agent writes.
    const fs::path planted =
        fx.buffer_dir() / "00000000000000000000_00000000-0000-4000-8000-000000000000.json";
    c.plant(planted);

    AgentProcess agent(fx.env());
    const bool failed_cycle = agent.wait_for_event("backend_unavailable", 30s);
    if (!failed_cycle) {
      // Release a reader stuck on the FIFO so the run can end.
      support::release_fifo(planted);
    }
    EXPECT_TRUE(failed_cycle) << agent.output_so_far();
    if (failed_cycle) stop_in_pause(agent);
    const AgentExit exit = agent.wait(10s);
    EXPECT_EQ(exit.status, 0) << exit.err;

    EXPECT_EQ(read_file(outside), "not the agent's");
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::symlink_status(fx.state_dir() / "identity.json").type(),
              fs::file_type::regular);
    EXPECT_NE(read_file(fx.state_dir() / "identity.json").find("\"signing_key\""),
              std::string::npos);
    // The cycle's batch waits behind the entry that cannot be read.
    EXPECT_TRUE(fx.requests_to("/api/v1/agent/telemetry").empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
    EXPECT_EQ(fx.pending_files().size(), 2U);
  }
}

}  // namespace
}  // namespace larkspire::test
