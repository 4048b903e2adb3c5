// The agent binary against a backend that misbehaves on the wire: each fault hits one request,
// is then removed, and afterwards every batch must be accounted for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/batch_ledger.h"
#include "e2e/e2e_fixture.h"
#include "e2e/fault_runs.h"
#include "support/remote_action_script.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::ScriptedResponse;

// Rows run the same two steps: one cycle that meets the fault, then a second against the same
// state directory with the fault used up. The first must end as a failed cycle, the second must
// leave batches 0 and 1 both accepted, which shows that the fault cost time but no data.
TEST(NetworkFaultsE2eTest, EachFaultCostsOneFailedCycleAndNoBatch) {
  const std::string poll(support::kRemoteActionsPath);
  const struct {
    const char* name;
    const char* method;
    std::string path;
    ScriptedResponse reply;
    const char* request_timeout;
    int times;  // queued this often in a row
    // For a failed poll, the error the agent logs as "remote_action_processing_failed"; a failed
    // delivery logs nothing of its own.
    const char* poll_error;
  } cases[] = {
      {"delivery: connection closed in the middle of the reply body", "POST", kTelemetry,
       ScriptedResponse::raw_bytes("HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 90\r\n\r\n{\"data\":{\"batch_id\":"),
       "5", 1, nullptr},
      {"delivery: connection closed in the middle of the reply head", "POST", kTelemetry,
       ScriptedResponse::raw_bytes("HTTP/1.1 202 Accepted\r\nContent-Ty"), "5", 1, nullptr},
      {"delivery: bytes that are not HTTP", "POST", kTelemetry,
       ScriptedResponse::raw_bytes("SSH-2.0-OpenSSH_9.2p1\r\n"), "5", 1, nullptr},
      {"delivery: 200 with a body that is not JSON", "POST", kTelemetry,
       ScriptedResponse(200, "<html>busy</html>").with_content_type("text/html"), "5", 1, nullptr},
      {"delivery: 200 with JSON that is not an envelope", "POST", kTelemetry,
       ScriptedResponse(200, R"({"batch_id":"00000000-0000-4000-8000-000000000001",)"
                             R"("duplicate":false})"),
       "5", 1, nullptr},
      {"delivery: answered after the request timeout", "POST", kTelemetry,
       ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))).after(2500ms), "1", 1,
       nullptr},
      // libcurl reconnects once when a reused connection closes without a byte of reply (the
      // keep-alive race), so this fault must hit the fresh connection too.
      {"delivery: connection closed before any reply", "POST", kTelemetry,
       ScriptedResponse::raw_bytes(""), "5", 2, nullptr},
      {"poll: connection closed before any reply", "GET", poll, ScriptedResponse::raw_bytes(""),
       "5", 2, "remote-action poll failed"},
      {"poll: 200 with JSON that is not an envelope", "GET", poll,
       ScriptedResponse(200, R"({"actions":[]})"), "5", 1,
       "remote-action poll returned an invalid response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for the row gives it an empty state directory, so sequence numbers start at
    // 0 and the sets below hold for whichever row runs.
    E2eFixture fx;
    // Queued replies are used up before the default answers, so the fault is gone once it has been
    // served c.times times and the second cycle needs no cleanup.
    for (int i = 0; i < c.times; ++i) fx.backend().enqueue(c.method, c.path, c.reply);
    std::vector<std::string> log;
    // The timeout row depends on this value: its reply comes after 2500 ms, past the 1 second
    // allowed here, while the other rows have 5 seconds and fail for their own reason.
    const std::map<std::string, std::string> env{
        {"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", c.request_timeout}};

    const AgentExit faulty = run_one_cycle(fx, log, env);
    ASSERT_EQ(faulty.status, 0) << faulty.err;
    const auto unavailable = events_named(faulty.lines(), "backend_unavailable");
    // ASSERT rather than EXPECT, because the next line indexes the first event; an empty vector
    // there would be undefined behaviour.
    ASSERT_EQ(unavailable.size(), 1U) << faulty.out;
    EXPECT_EQ(unavailable[0]["retry_seconds"], 2);
    const auto poll_failed = events_named(faulty.lines(), "remote_action_processing_failed");
    // Both kinds of fault report backend_unavailable, so what tells them apart is batch 0:
    // accepted already when the poll failed, still pending when its own delivery failed.
    if (c.poll_error != nullptr) {
      ASSERT_EQ(poll_failed.size(), 1U) << faulty.out;
      EXPECT_EQ(poll_failed[0].text("error"), c.poll_error);
      EXPECT_EQ(BatchLedger(fx, log).accepted(), (std::set<std::uint64_t>{0}))
          << "a failed poll does not hold back delivery";
    } else {
      EXPECT_TRUE(poll_failed.empty()) << faulty.out;
      EXPECT_EQ(BatchLedger(fx, log).pending(), (std::set<std::uint64_t>{0}));
    }

    // This cycle adds batch 1. After a delivery fault it must also resend batch 0; after a poll
    // fault batch 0 is already accepted and batch 1 alone is left to send.
    const AgentExit healed = run_one_cycle(fx, log, env);
    ASSERT_EQ(healed.status, 0) << healed.err;
    EXPECT_EQ(count_events(healed.lines(), "backend_unavailable"), 0U) << healed.out;
    // The ledger needs the log of both runs: after a poll fault the acceptance of batch 0 was
    // logged by the first one.
    const BatchLedger ledger(fx, log);
    EXPECT_TRUE(ledger.holds());
    EXPECT_EQ(ledger.accepted(), (std::set<std::uint64_t>{0, 1}));
    EXPECT_TRUE(ledger.pending().empty());
  }
}

// Three uploads are expected over two cycles: batch 0 with its reply cut off, batch 0 again, then
// the new batch 1.
TEST(NetworkFaultsE2eTest, ABatchStoredWhoseReplyWasLostIsResentAndLoggedAsDuplicate) {
  E2eFixture fx;
  // The backend records the upload (it has stored the batch), then the connection breaks after
  // the status line.
  fx.backend().enqueue("POST", kTelemetry,
                       ScriptedResponse::raw_bytes("HTTP/1.1 202 Accepted\r\n"));
  // Second in the queue, so it answers the resend. Batch 1 then finds the queue empty and gets the
  // default reply, hence duplicate false for the second event below.
  fx.backend().enqueue("POST", kTelemetry,
                       ScriptedResponse(202, telemetry_accepted(numbered_batch_id(7), true)));
  std::vector<std::string> log;
  ASSERT_EQ(run_one_cycle(fx, log).status, 0);
  const AgentExit healed = run_one_cycle(fx, log);
  ASSERT_EQ(healed.status, 0) << healed.err;

  const auto uploads = fx.requests_to(kTelemetry);
  ASSERT_EQ(uploads.size(), 3U);
  EXPECT_EQ(uploads[1].body, uploads[0].body) << "the resend is the same batch, same key";
  const auto accepted = events_named(healed.lines(), "telemetry_batch_accepted");
  ASSERT_EQ(accepted.size(), 2U) << healed.out;
  // Comparing the whole field object also catches added or missing fields. The identifier ending
  // in 7 occurs in the queued reply alone, so it shows that the event carries the backend's
  // values.
  EXPECT_EQ(accepted[0].fields,
            nlohmann::ordered_json::parse(R"({"message":"telemetry_batch_accepted",)"
                                          R"("batch_id":"00000000-0000-4000-8000-000000000007",)"
                                          R"("duplicate":true,"sequence":0})"));
  EXPECT_EQ(accepted[1]["duplicate"], false);
  EXPECT_TRUE(BatchLedger(fx, log).holds());
}

TEST(NetworkFaultsE2eTest, PermanentRejectionsAmongGoodBatchesAreQuarantinedAndTheRestDelivered) {
  E2eFixture fx;
  std::vector<std::string> log;
  // Three cycles against an unavailable backend leave batches 0, 1 and 2 pending.
  fx.backend().set_default("POST", kTelemetry, ScriptedResponse(503, ""));
  // A 503 keeps the batch for a later cycle, unlike the 413 and 422 below. Each run makes one
  // cycle and so adds one batch.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run_one_cycle(fx, log).status, 0);
  ASSERT_EQ(BatchLedger(fx, log).pending(), (std::set<std::uint64_t>{0, 1, 2}));

  fx.backend().set_default("POST", kTelemetry,
                           ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
  // The four queued replies meet the uploads in sequence order: 0 gets 202, 1 gets 413, 2 gets 202
  // and 3 gets 422. Changing their order changes which batches are expected in quarantine.
  fx.backend().enqueue("POST", kTelemetry,
                       ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
  fx.backend().enqueue("POST", kTelemetry, ScriptedResponse(413, ""));
  fx.backend().enqueue("POST", kTelemetry,
                       ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
  fx.backend().enqueue("POST", kTelemetry, ScriptedResponse(422, ""));  // the new batch 3
  const AgentExit exit = run_one_cycle(fx, log);
  ASSERT_EQ(exit.status, 0) << exit.err;
  // A permanent rejection is no outage: the cycle goes on to the next batch and does not count as
  // failed.
  EXPECT_EQ(count_events(exit.lines(), "backend_unavailable"), 0U) << exit.out;

  const auto quarantined = events_named(exit.lines(), "telemetry_batch_quarantined");
  ASSERT_EQ(quarantined.size(), 2U) << exit.out;
  // The trailing slash makes the prefix check below demand a path inside the directory; a sibling
  // whose name merely starts with "rejected" would not pass.
  const std::string rejected = (fx.buffer_dir() / "rejected").string() + "/";
  const struct {
    std::uint64_t sequence;
    const char* error;
  } expected[] = {{1, "telemetry ingestion permanently rejected with HTTP 413 Payload Too Large"},
                  {3,
                   "telemetry ingestion permanently rejected with HTTP 422 Unprocessable "
                   "Entity"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(quarantined[i]["sequence"], expected[i].sequence);
    EXPECT_EQ(quarantined[i].text("error"), expected[i].error);
    const std::string path = quarantined[i].text("path");
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the path begins with the prefix.
    EXPECT_EQ(path.rfind(rejected, 0), 0U) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  const BatchLedger ledger(fx, log);
  // Quarantined batches count as accounted for, so the ledger balances although two of the four
  // were not accepted.
  EXPECT_TRUE(ledger.holds());
  EXPECT_EQ(ledger.accepted(), (std::set<std::uint64_t>{0, 2}));
  EXPECT_EQ(ledger.quarantined(), (std::set<std::uint64_t>{1, 3}));
  EXPECT_TRUE(ledger.pending().empty());
}

// With room for two files, the third failed cycle has to drop batch 0 to keep batch 2. The loss is
// allowed because an event reports it.
TEST(NetworkFaultsE2eTest, AnOutageLongerThanTheBufferEvictsTheOldestWithItsEvent) {
  E2eFixture fx;
  std::vector<std::string> log;
  const std::map<std::string, std::string> env{{"LARKSPIRE_BUFFER_MAX_FILES", "2"}};
  fx.backend().set_default("POST", kTelemetry, ScriptedResponse(503, ""));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run_one_cycle(fx, log, env).status, 0);
  // The log covers all three runs, so a single event also means that the first two evicted
  // nothing.
  const auto evicted = events_named(log, "telemetry_buffer_evicted");
  ASSERT_EQ(evicted.size(), 1U);
  EXPECT_EQ(evicted[0].target, "larkspire_agent::buffer");
  // Buffer file names start with the sequence number padded to 20 digits. Including the underscore
  // compares the whole number, here 0, the oldest batch.
  EXPECT_EQ(std::filesystem::path(evicted[0].text("path"))
                .filename()
                .string()
                .rfind("00000000000000000000_", 0),
            0U)
      << evicted[0];

  fx.backend().set_default("POST", kTelemetry,
                           ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))));
  // The limit of two still applies while batch 3 joins 1 and 2, yet no second eviction is expected
  // once the backend accepts uploads again.
  ASSERT_EQ(run_one_cycle(fx, log, env).status, 0);
  const BatchLedger ledger(fx, log);
  EXPECT_TRUE(ledger.holds());
  EXPECT_EQ(ledger.evicted(), (std::set<std::uint64_t>{0}));
  EXPECT_EQ(ledger.accepted(), (std::set<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace larkspire::test
