/*
 * Runs the agent as a real process against a scripted HTTP backend and judges it from outside: by
 * the requests the backend recorded, the events the agent logged, and the files in its state and
 * buffer directories. Replies that differ from the default are set up before the agent that should
 * meet them starts; the test then waits for an event or a request count, ends the process and
 * compares. The fixture outlives each agent process, so state, buffered batches and recorded
 * requests carry over between the runs of one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "e2e/e2e_fixture.h"
#include "identity/state_store.h"
#include "model/telemetry_json.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

// Reads the batch number from each upload body, in the order of the recorded requests. A body that
// does not parse fails the test but is skipped, so the result can be shorter than the request
// list. The check is an EXPECT because an ASSERT needs a function that returns void.
std::vector<std::uint64_t> sequences(const std::vector<support::RecordedRequest>& requests) {
  std::vector<std::uint64_t> out;
  for (const auto& r : requests) {
    auto batch = model::read_telemetry_batch(r.body);
    EXPECT_TRUE(batch) << r.body;
    if (batch) out.push_back(batch->sequence_number);
  }
  return out;
}

TEST(TelemetryE2eTest, OneBatchPerCycleDeliveredInOrderWithHeadersAndMemberOrder) {
  E2eFixture fx;
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", 2}}))
      << agent.output_so_far();
  // The stop has to fall between cycles: one that came mid-cycle could leave a batch in the
  // buffer, and the check for no pending files would then fail.
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const auto uploads = fx.requests_to("/api/v1/agent/telemetry");
  ASSERT_GE(uploads.size(), 3U);
  const auto seq = sequences(uploads);
  for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], i);
  for (const auto& upload : uploads) {
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.header("X-Agent-Token"), kAgentToken);
    EXPECT_EQ(upload.header("Content-Type"), "application/json");
    // These look at the raw text, because a JSON parser would hide the member order. rfind with
    // position 0 can match only at the start of the body, so it works as a prefix check; the
    // quotes and commas in the other patterns tie a member to the end of the one before it.
    EXPECT_EQ(upload.body.rfind("{\"idempotency_key\":\"", 0), 0U) << upload.body;
    EXPECT_NE(upload.body.find("\",\"sequence_number\":"), std::string::npos);
    EXPECT_NE(upload.body.find(",\"collected_at\":\""), std::string::npos);
    EXPECT_NE(upload.body.find("\"metrics\":[{\"category\":\"uptime\",\"metric_key\":"
                               "\"uptime.seconds\",\"value\":"),
              std::string::npos);
    EXPECT_NE(upload.body.find(",\"unit\":\"seconds\"}],\"snapshots\":[]}"), std::string::npos)
        << upload.body;
  }
  EXPECT_TRUE(fx.requests_to("/api/v1/agent/heartbeat").empty());
  EXPECT_TRUE(fx.pending_files().empty());
  const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  // With numbers 0, 1 and 2 uploaded the next one is 3, which is also the count of uploads. A
  // reserved bound left in the file after the orderly end would be larger.
  EXPECT_EQ(identity["next_sequence"], seq.size());
}

TEST(TelemetryE2eTest, OutageKeepsEveryBatchThenRecoveryDeliversThemInOrder) {
  E2eFixture fx;
  for (int i = 0; i < 3; ++i) {
    fx.backend().enqueue("POST", "/api/v1/agent/telemetry", support::ScriptedResponse(503, ""));
  }
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
  // Waits for the second failure, whose announced pause of 4 seconds leaves time to count the
  // buffered files before the next attempt can deliver them.
  ASSERT_TRUE(agent.wait_for_event("backend_unavailable", 30s, {{"retry_seconds", 4}}))
      << agent.output_so_far();
  // During the outage nothing is lost: both batches wait on disk.
  EXPECT_EQ(fx.pending_files().size(), 2U);
  // Batches 2 and 3 are collected after the two that waited on disk. Three refused attempts and
  // four deliveries give the seven uploads compared below.
  for (int sequence : {2, 3}) {
    ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", sequence}}))
        << agent.output_so_far();
  }
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0);
  const auto lines = exit.lines();
  const auto unavailable = events_named(lines, "backend_unavailable");
  ASSERT_EQ(unavailable.size(), 2U) << exit.out;
  // With a collection interval of 1 second, the pause is 2 seconds after the first failure and 4
  // after the second in a row.
  EXPECT_TRUE(unavailable[0].holds({{"consecutive_failures", 1}, {"retry_seconds", 2}}))
      << unavailable[0];
  EXPECT_TRUE(unavailable[1].holds({{"consecutive_failures", 2}, {"retry_seconds", 4}}))
      << unavailable[1];
  const auto accepted = events_named(lines, "telemetry_batch_accepted");
  ASSERT_GE(accepted.size(), 4U);
  for (std::size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(accepted[i]["sequence"], i);
  // Three refused attempts (batch 0 twice, then batch 0 again), then everything in order.
  const auto seq = sequences(fx.requests_to("/api/v1/agent/telemetry"));
  ASSERT_GE(seq.size(), 7U);
  EXPECT_EQ(std::vector<std::uint64_t>(seq.begin(), seq.begin() + 7),
            (std::vector<std::uint64_t>{0, 0, 0, 0, 1, 2, 3}));
  EXPECT_TRUE(fx.pending_files().empty());
}

TEST(TelemetryE2eTest, PermanentRejectionQuarantinesAndDuplicateRemoves) {
  E2eFixture fx;
  // The replies are used in order: batch 0 meets the 422, and batch 1 the 202 that calls it a
  // duplicate.
  fx.backend().enqueue("POST", "/api/v1/agent/telemetry", support::ScriptedResponse(422, "{}"));
  fx.backend().enqueue(
      "POST", "/api/v1/agent/telemetry",
      support::ScriptedResponse(202, telemetry_accepted(numbered_batch_id(7), true)));
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"duplicate", true}}))
      << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0);
  const auto lines = exit.lines();
  const std::string rejected_dir = (fx.buffer_dir() / "rejected").string();
  const auto quarantined = find_event(lines, "telemetry_batch_quarantined");
  ASSERT_TRUE(quarantined) << exit.out;
  EXPECT_EQ(quarantined->level, "WARN");
  EXPECT_EQ(quarantined->text("error"),
            "telemetry ingestion permanently rejected with HTTP 422 Unprocessable Entity");
  // The file name starts with the sequence number padded with zeros; what follows the underscore
  // is left open.
  EXPECT_EQ(quarantined->text("path").rfind(rejected_dir + "/00000000000000000000_", 0), 0U)
      << *quarantined;
  EXPECT_EQ((*quarantined)["sequence"], 0);
  // Counts the directory entries. The iterator throws if the directory does not exist, so this
  // comes after the ASSERT that a quarantine was logged.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rejected_dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(count_events(lines, "telemetry_batch_accepted", {{"duplicate", true}, {"sequence", 1}}),
            1U);
  EXPECT_EQ(count_events(lines, "backend_unavailable"), 0U) << "a quarantine is no failure";
  EXPECT_TRUE(fx.pending_files().empty());
}

TEST(TelemetryE2eTest, ConfigurationRefreshChangesTheNextBatchAndItsFailureChangesNoPause) {
  E2eFixture fx;
  fx.backend().enqueue("GET", "/api/v1/agent/configuration",
                       support::ScriptedResponse(200, "{\"data\":{\"modules\":[]}}"));
  fx.backend().enqueue("GET", "/api/v1/agent/configuration",
                       support::ScriptedResponse(
                           200, "{\"data\":{\"modules\":[{\"key\":\"system.memory\","
                                "\"is_enabled\":true},{\"key\":\"system.uptime\","
                                "\"is_enabled\":false}]}}"));
  fx.backend().set_default("GET", "/api/v1/agent/configuration",
                           support::ScriptedResponse(503, ""));
  // A refresh setting of 0 asks for the configuration in each cycle, so the two queued replies
  // meet cycles 0 and 1, and the failing default starts with cycle 2.
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"},
                             {"LARKSPIRE_CONFIGURATION_REFRESH_CYCLES", "0"}}));
  // The heartbeat of cycle 0 takes no sequence number, so batch 1 comes from cycle 2, the first
  // one whose refresh failed.
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", 1}}))
      << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0);
  const auto lines = exit.lines();
  // Cycle 0: no modules, so a heartbeat. Cycle 1: memory only. Cycle 2 on: refresh fails and
  // the memory list stays in force.
  EXPECT_EQ(fx.requests_to("/api/v1/agent/heartbeat").size(), 1U);
  const auto uploads = fx.requests_to("/api/v1/agent/telemetry");
  ASSERT_GE(uploads.size(), 2U);
  for (const auto& upload : uploads) {
    EXPECT_NE(upload.body.find("\"metric_key\":\"memory.total_bytes\""), std::string::npos);
    EXPECT_EQ(upload.body.find("uptime"), std::string::npos);
  }
  // The event counts enabled modules: the second reply lists two, one of them off, and gives 1. A
  // failed refresh that reported an update would raise one of these counts.
  EXPECT_EQ(count_events(lines, "agent_configuration_updated", {{"modules", 0}}), 1U);
  EXPECT_EQ(count_events(lines, "agent_configuration_updated", {{"modules", 1}}), 1U);
  const LoggedEvent refresh_failed{
      "ERROR",
      {{"message", "agent_configuration_refresh_failed"},
       {"error", "agent configuration returned HTTP 503 Service Unavailable"}}};
  EXPECT_GE(std::ranges::count(support::parse_logged_events(lines), refresh_failed), 1) << exit.out;
  EXPECT_EQ(count_events(lines, "backend_unavailable"), 0U);
}

// Sequence numbers are reserved in blocks of 128: an orderly end stores the exact next number,
// a kill leaves the reserved bound, so the next run skips the rest of that block and no more.
TEST(TelemetryE2eTest, SequenceGoesOnAfterAnOrderlyEndAndSkipsAtMostABlockAfterAKill) {
  E2eFixture fx;
  // The total covers the uploads of all runs so far, because the backend keeps its record between
  // them. The lambda returns void so that ASSERT can be used in it, and such a failure leaves only
  // the lambda, not the test.
  const auto run_until_batches = [&fx](std::size_t total, int signal) {
    AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fx.requests_to(kTelemetry).size() < total) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << agent.output_so_far();
      std::this_thread::sleep_for(20ms);
    }
    if (signal == SIGINT) {
      stop_in_pause(agent);
    } else {
      agent.send_signal(signal);
    }
    const AgentExit exit = agent.wait(10s);
    if (signal == SIGINT) {
      EXPECT_EQ(exit.status, 0) << exit.err;
    }
  };
  run_until_batches(2, SIGINT);
  run_until_batches(4, SIGINT);
  std::vector<std::uint64_t> seq = sequences(fx.requests_to(kTelemetry));
  for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], i) << "no gap after SIGINT";

  run_until_batches(seq.size() + 2, SIGKILL);
  seq = sequences(fx.requests_to(kTelemetry));
  const std::uint64_t last_before_kill = seq.back();
  run_until_batches(seq.size() + 1, SIGINT);
  seq = sequences(fx.requests_to(kTelemetry));
  const std::uint64_t first_after_kill = seq.back();
  EXPECT_GT(first_after_kill, last_before_kill);
  // For example, if batch 5 was the last before the kill, the number seen after it may be anything
  // from 6 to 133.
  EXPECT_LE(first_after_kill - last_before_kill, 128U) << "at most one block is skipped";
  const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  EXPECT_EQ(identity["next_sequence"], first_after_kill + 1) << "the exact value at the end";
}

TEST(TelemetryE2eTest, StateSaveFailureBeforeBufferingIsFatalAndBuffersNothing) {
  E2eFixture fx;
  {
    // The first run creates a valid identity. The kill prevents a last save on the way out, so the
    // file read next is what the agent stored while it was running.
    AgentProcess agent(fx.env());
    ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 20s)) << agent.output_so_far();
    agent.send_signal(SIGKILL);
    (void)agent.wait(10s);
  }
  const auto before = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  // A directory where the temporary identity must go makes every save fail.
  std::filesystem::create_directory(fx.state_dir() / "identity.json.tmp");
  // A refresh that changes nothing writes nothing; one more module makes its save a real one.
  fx.backend().set_default(
      "GET", "/api/v1/agent/configuration",
      support::ScriptedResponse(200, "{\"data\":{\"modules\":[{\"key\":\"system.uptime\","
                                     "\"is_enabled\":true},{\"key\":\"system.memory\","
                                     "\"is_enabled\":true}]}}"));
  const AgentExit exit = run_agent(fx.env());
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.err.rfind("Error: failed to write temporary agent identity\n\nCaused by:\n    ", 0),
            0U)
      << exit.err;
  // The refresh's failed save is only a warning; the cycle's save is fatal.
  EXPECT_EQ(count_events(exit.lines(), "configuration_state_save_failed"), 1U) << exit.out;
  EXPECT_TRUE(fx.pending_files().empty()) << "nothing is buffered without a stored sequence";
  const auto after = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  // The state goes to a temporary file first, so a failed save leaves the previous identity.json
  // readable and unchanged.
  EXPECT_EQ(after["next_sequence"], before["next_sequence"]);
}

TEST(TelemetryE2eTest, KillNineAtRandomMomentsNeverLeavesPartialFilesOrLosesSequence) {
  E2eFixture fx("[{\"key\":\"system.uptime\",\"is_enabled\":true},"
                "{\"key\":\"system.processes\",\"is_enabled\":true},"
                "{\"key\":\"system.memory\",\"is_enabled\":true}]");
  // Cycles back to back with slightly slow deliveries, so a kill can land anywhere: in a
  // state save, a buffer write, a delivery or an acknowledgement.
  fx.backend().set_default(
      "POST", "/api/v1/agent/telemetry",
      support::ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))).after(3ms));
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_ms(0, 300);
  for (int round = 0; round < 15; ++round) {
    {
      const std::size_t before = fx.requests_to("/api/v1/agent/telemetry").size();
      AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "0"}}));
      // Let it reach the cycling phase (slow under sanitizers), then kill at a random moment.
      ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s)) << agent.output_so_far();
      ASSERT_GT(fx.requests_to("/api/v1/agent/telemetry").size(), before);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
      agent.send_signal(SIGKILL);
      const AgentExit exit = agent.wait(10s);
      ASSERT_TRUE(exit.signal == SIGKILL || exit.status == 0) << exit.err;
    }
    // Loads the state through the store class itself, so a half-written identity shows up here as
    // an error.
    auto state = identity::StateStore(fx.state_dir()).load_or_create();
    ASSERT_TRUE(state) << "round " << round << ": " << state.error().message();
    std::set<std::uint64_t> seen;
    for (const auto& file : fx.pending_files()) {
      auto batch = model::read_telemetry_batch(read_file(file));
      ASSERT_TRUE(batch) << file << ": " << batch.error().message();
      // The number must be stored as used before the batch is written: a file with batch 5 needs a
      // stored next number of at least 6, or the next run could give 5 to another batch.
      EXPECT_LT(batch->sequence_number, state->next_sequence) << "a stored batch's number is spent";
      EXPECT_TRUE(seen.insert(batch->sequence_number).second) << "no number is used twice";
    }
  }
  // Across all restarts a sequence number always belongs to one batch (a re-send carries the
  // same idempotency key).
  std::map<std::uint64_t, std::string> owner;
  for (const auto& upload : fx.requests_to("/api/v1/agent/telemetry")) {
    auto batch = model::read_telemetry_batch(upload.body);
    ASSERT_TRUE(batch);
    // emplace keeps an existing entry, so for a number seen before, the iterator points to the key
    // that came with it first, and the two keys must match.
    auto [it, fresh] = owner.emplace(batch->sequence_number, batch->idempotency_key.to_string());
    EXPECT_TRUE(fresh || it->second == batch->idempotency_key.to_string())
        << "sequence " << batch->sequence_number << " reused";
  }
  EXPECT_GE(owner.size(), 15U);
}

}  // namespace
}  // namespace larkspire::test
