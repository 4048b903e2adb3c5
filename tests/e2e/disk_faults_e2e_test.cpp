// The agent binary with a state directory that refuses writes: read-only bind mounts and a full
// tmpfs, made in a private mount namespace of the test (root only; skipped with the reason
// otherwise). Permission bits alone would not do: root writes through them.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <memory>

#include "e2e/batch_ledger.h"
#include "e2e/e2e_fixture.h"
#include "e2e/fault_runs.h"
#include "support/private_mounts.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::PrivateMounts;
using support::ScriptedResponse;


std::unique_ptr<PrivateMounts> private_mounts() {
  std::string why_not;
  auto mounts = PrivateMounts::enter(why_not);
  if (!mounts) std::printf("skipped: %s\n", why_not.c_str());
  return mounts;
}

// The first line of a fatal error report and its cause, as the agent prints them; an error
// without a cause is the one line.
void expect_fatal(const AgentExit& exit, const std::string& message, const std::string& cause) {
  EXPECT_EQ(exit.status, 1) << exit.out;
  if (cause.empty()) {
    EXPECT_EQ(exit.err, "Error: " + message + "\n");
    return;
  }
  EXPECT_EQ(exit.err.rfind("Error: " + message + "\n", 0), 0U) << exit.err;
  EXPECT_NE(exit.err.find(cause), std::string::npos) << exit.err;
}

TEST(DiskFaultsE2eTest, AStoreThatTurnsReadOnlyMidRunEndsTheAgentAndLosesNothing) {
  // The run's first batch reserves a block of sequence numbers in identity.json before the store
  // turns read-only; later batches of the run take numbers from memory, so the buffer write or
  // the orderly end's exact-number save is the first state write after it. Either way the rest
  // of the block is skipped (one gap).
  const struct {
    const char* name;
    std::filesystem::path (*target)(const E2eFixture&);
    const char* fatal;
    const char* cause;
    const char* poll_error;  // the poll's own state save fails first, when it does
    bool stopped;            // the agent goes on until it is asked to stop
  } cases[] = {
      // Each state save first sets the directory to 0700, which a read-only file system refuses:
      // the poll's save fails (a warning), then the batch's buffer write (fatal).
      {"state directory",
       [](const E2eFixture& fx) { return fx.state_dir(); },
       "failed to write telemetry buffer",
       "Read-only file system (os error 30)",
       "Read-only file system (os error 30)",
       false},
      // A mount point cannot be renamed over: the write succeeds, the commit fails. The poll's
      // save changes nothing (the key was trusted in the first run) and so writes nothing, and
      // batches go on into the buffer; the exact-number save at the orderly end fails.
      {"identity.json",
       [](const E2eFixture& fx) { return fx.state_dir() / "identity.json"; },
       "failed to atomically store agent identity",
       "Device or resource busy (os error 16)",
       nullptr,
       true},
      {"buffer directory",
       [](const E2eFixture& fx) { return fx.buffer_dir(); },
       "failed to write telemetry buffer",
       "Read-only file system (os error 30)",
       nullptr,
       false},
  };
  auto mounts = private_mounts();
  if (!mounts) GTEST_SKIP() << "no private mount namespace here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E2eFixture fx;
    std::vector<std::string> log;
    // Batch 0 waits in the buffer; batch 1 joins it in the first cycle of the next run.
    fx.backend().set_default("POST", kTelemetry, ScriptedResponse(503, ""));
    ASSERT_EQ(run_one_cycle(fx, log).status, 0);
    AgentExit exit;
    {
      AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
      ASSERT_TRUE(wait_for_first_pause(agent.pid(), 30s)) << agent.output_so_far();
      // The store turns read-only during the 2 s pause after the failed cycle; the backend is
      // back for the next one.
      mounts->read_only(c.target(fx));
      fx.backend().set_default("POST", kTelemetry,
                               ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
      if (c.stopped) {
        ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", 2}}))
            << agent.output_so_far();
        agent.send_signal(SIGINT);
      }
      exit = agent.wait(30s);
    }
    mounts->unmount(c.target(fx));
    const auto lines = exit.lines();
    log.insert(log.end(), lines.begin(), lines.end());
    expect_fatal(exit, c.fatal, c.cause);
    const auto poll_failed = events_named(lines, "remote_action_processing_failed");
    if (c.poll_error != nullptr) {
      ASSERT_EQ(poll_failed.size(), 1U) << exit.out;
      EXPECT_EQ(poll_failed[0].text("error"), c.poll_error) << poll_failed[0];
    } else {
      EXPECT_TRUE(poll_failed.empty()) << exit.out;
    }

    const AgentExit healed = run_one_cycle(fx, log);
    ASSERT_EQ(healed.status, 0) << healed.err;
    EXPECT_EQ(count_events(healed.lines(), "backend_unavailable"), 0U) << healed.out;
    const BatchLedger ledger(fx, log);
    EXPECT_TRUE(ledger.holds(1));
    EXPECT_EQ(ledger.gaps().size(), 1U) << ledger.summary();
    EXPECT_TRUE(ledger.pending().empty()) << ledger.summary();
  }
}

TEST(DiskFaultsE2eTest, AReadOnlyStoreAtStartIsFatalUntilItIsWritableAgain) {
  auto mounts = private_mounts();
  if (!mounts) GTEST_SKIP() << "no private mount namespace here";
  for (const bool whole_state_directory : {true, false}) {
    SCOPED_TRACE(whole_state_directory ? "state directory" : "buffer directory");
    E2eFixture fx;
    std::vector<std::string> log;
    ASSERT_EQ(run_one_cycle(fx, log).status, 0);
    const auto target = whole_state_directory ? fx.state_dir() : fx.buffer_dir();
    mounts->read_only(target);
    const AgentExit refused = run_one_cycle(fx, log);
    mounts->unmount(target);
    EXPECT_EQ(refused.status, 1);
    if (whole_state_directory) {
      // The lock file is opened for writing before anything else.
      EXPECT_EQ(refused.err, "Error: failed to lock agent state directory " +
                                 (fx.state_dir() / "agent.lock").string() +
                                 "\n\nCaused by:\n    Read-only file system (os error 30)\n");
      EXPECT_TRUE(refused.out.empty()) << refused.out;
    } else {
      // Opening the buffer sets its directories to 0700, which a read-only file system refuses.
      EXPECT_EQ(refused.err, "Error: Read-only file system (os error 30)\n") << refused.err;
      EXPECT_EQ(refused.lines().size(), 1U) << refused.out;
      EXPECT_EQ(count_events(refused.lines(), "agent_started"), 1U) << refused.out;
    }
    ASSERT_EQ(run_one_cycle(fx, log).status, 0);
    EXPECT_TRUE(BatchLedger(fx, log).holds());
  }
}

// Free blocks of the file system holding `path`.
std::uint64_t free_blocks(const std::filesystem::path& path, std::uint64_t& block_size) {
  struct statvfs stats {};
  if (statvfs(path.c_str(), &stats) != 0) return 0;
  block_size = stats.f_bsize;
  return stats.f_bavail;
}

TEST(DiskFaultsE2eTest, AFullFileSystemStopsTheAgentBeforeAnythingIsLost) {
  E2eFixture fx;  // outlives the mounts, so its directory is removed after they are gone
  auto mounts = private_mounts();
  if (!mounts) GTEST_SKIP() << "no private mount namespace here";
  std::filesystem::create_directories(fx.state_dir());
  mounts->tmpfs(fx.state_dir(), 256 * 1024);
  std::vector<std::string> log;
  ASSERT_EQ(run_one_cycle(fx, log).status, 0);

  // Leave one free block: enough to replace identity.json (the old one's block comes back at
  // the rename) and for one more buffered batch, but not both.
  std::uint64_t block = 0;
  const std::uint64_t blocks = free_blocks(fx.state_dir(), block);
  ASSERT_GT(blocks, 1U);
  const auto filler = fx.state_dir() / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string chunk(block, 'x');
    for (std::uint64_t i = 0; i + 1 < blocks; ++i) out << chunk;
  }
  ASSERT_EQ(free_blocks(fx.state_dir(), block), 1U);

  fx.backend().set_default("POST", kTelemetry, ScriptedResponse(503, ""));
  // The block reservation replaces identity.json, batch 1 takes the last block, and the exact
  // next number cannot be stored at the orderly end. The poll's save changes nothing and
  // writes nothing.
  const AgentExit full = run_one_cycle(fx, log);
  ASSERT_EQ(free_blocks(fx.state_dir(), block), 0U);
  expect_fatal(full, "failed to write temporary agent identity",
               "No space left on device (os error 28)");
  EXPECT_EQ(count_events(full.lines(), "agent_shutdown_requested"), 1U) << full.out;
  EXPECT_EQ(count_events(full.lines(), "remote_action_processing_failed"), 0U) << full.out;
  // Still full: every start ends at its first batch's reservation, and nothing changes on disk.
  const std::string identity = read_file(fx.state_dir() / "identity.json");
  expect_fatal(run_one_cycle(fx, log), "failed to write temporary agent identity",
               "No space left on device (os error 28)");
  EXPECT_EQ(read_file(fx.state_dir() / "identity.json"), identity);
  EXPECT_TRUE(BatchLedger(fx, log).holds(1));

  std::filesystem::remove(filler);
  fx.backend().set_default("POST", kTelemetry,
                           ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
  ASSERT_EQ(run_one_cycle(fx, log).status, 0);
  const BatchLedger ledger(fx, log);
  EXPECT_TRUE(ledger.holds(1));
  // The number after the skipped rest of the second run's block.
  EXPECT_EQ(ledger.accepted(), (std::set<std::uint64_t>{0, 1, 129}));
  EXPECT_TRUE(ledger.pending().empty());
}

}  // namespace
}  // namespace larkspire::test
