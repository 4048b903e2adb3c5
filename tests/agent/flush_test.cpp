/*
 * Sends buffered telemetry batches to a scripted backend and checks what becomes of each file. A
 * test enqueues batches in sequence order, scripts the replies, calls flush_buffer and then looks
 * at the requests sent, the files still pending and the logged events. The outcomes differ by
 * cause: an accepted batch leaves the buffer, a permanently rejected one moves to the quarantine
 * and the flush goes on, and another failure ends the flush with the files kept. Replies have to
 * be scripted before the flush that uses them.
 */
#include "agent/flush.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/agent_job_test.h"
#include "support/backend_replies.h"
#include "support/result_matchers.h"
#include "sys/os_random.h"

namespace larkspire::agent {
namespace {

using support::FailsWith;
using support::LoggedEvent;
using support::ScriptedResponse;
using namespace std::chrono_literals;

const std::string kTelemetry(support::kTelemetryPath);
constexpr const char* kBatchId = "00000000-0000-4000-8000-000000000009";

// The agent's buffer beside its state, holding at most 100 batches.
class FlushTest : public support::AgentJobTest {
 protected:
  FlushTest() : buffer_(buffer::LocalBuffer::create(state_dir(), 100).value()) {}

  // Stores a batch with one metric and returns the path of its file. The key is random, so tests
  // tell batches apart by sequence number.
  std::filesystem::path enqueue(std::uint64_t sequence) {
    model::TelemetryBatch batch;
    batch.idempotency_key = sys::new_uuid_v4();
    batch.sequence_number = sequence;
    batch.metrics.push_back(model::MetricInput::make("uptime", "uptime.seconds", "seconds", 1.0));
    return buffer_.enqueue(batch).value();
  }
  std::size_t pending() { return buffer_.pending().value().size(); }

  buffer::LocalBuffer buffer_;
};

TEST_F(FlushTest, EmptyBufferSendsNothing) {
  EXPECT_TRUE(flush_buffer(api_, buffer_, "t"));
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(FlushTest, PermanentRejectionIsQuarantinedAndTheRestDelivered) {
  backend_.enqueue("POST", kTelemetry, ScriptedResponse(422, "{}"));
  // The queued 422 answers the first request; this default answers the two that follow.
  backend_.set_default("POST", kTelemetry,
                       ScriptedResponse(202, support::telemetry_accepted(kBatchId, true)));
  const auto first = enqueue(1);
  enqueue(2);
  enqueue(3);
  // A rejected batch does not fail the flush: once it is in the quarantine it no longer blocks the
  // batches behind it.
  ASSERT_TRUE(flush_buffer(api_, buffer_, "t"));
  EXPECT_EQ(pending(), 0U);
  EXPECT_EQ(backend_.requests().size(), 3U);
  // A reply marked as a duplicate counts as delivered. The batch_id in the event is the one from
  // the reply, not the random key that enqueue gave the batch.
  const auto accepted = [](std::uint64_t sequence) {
    return LoggedEvent{"INFO",
                       {{"message", "telemetry_batch_accepted"},
                        {"batch_id", kBatchId},
                        {"duplicate", true},
                        {"sequence", sequence}}};
  };
  EXPECT_EQ(logs_.events(),
            (std::vector<LoggedEvent>{
                {"WARN",
                 {{"message", "telemetry_batch_quarantined"},
                  {"error",
                   "telemetry ingestion permanently rejected with HTTP 422 Unprocessable Entity"},
                  {"path", (buffer_.quarantine_directory() / first.filename()).string()},
                  {"sequence", 1}}},
                accepted(2),
                accepted(3)}));
}

TEST_F(FlushTest, OrdinaryFailuresStopAtTheFileAndKeepEverything) {
  for (const int status : {503, 401, 409, 429}) {
    // One status for each of the four flushes below. 401, 409 and 429 are client errors like 422,
    // yet they leave the batch in the buffer for a later try. A flush that went on to the second
    // file would use up the next status and upset both the messages and the request count.
    backend_.enqueue("POST", kTelemetry, ScriptedResponse(status, ""));
  }
  for (std::uint64_t s : {1, 2, 3}) enqueue(s);
  for (const char* message :
       {"telemetry ingestion returned HTTP 503 Service Unavailable",
        "telemetry ingestion returned HTTP 401 Unauthorized",
        "telemetry ingestion returned HTTP 409 Conflict",
        "telemetry ingestion returned HTTP 429 Too Many Requests"}) {
    auto flushed = flush_buffer(api_, buffer_, "t");
    EXPECT_THAT(flushed, FailsWith(message));
    EXPECT_EQ(pending(), 3U);
  }
  EXPECT_EQ(backend_.requests().size(), 4U) << "one attempt per flush, never the later files";
  EXPECT_TRUE(logs_.lines().empty()) << "the flush itself logs no error";
}

TEST_F(FlushTest, UndecodableFileBlocksTheFlushWithoutBeingQuarantined) {
  const auto first = enqueue(1);
  enqueue(2);
  // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
  // before the flush reads it.
  std::ofstream(first, std::ios::trunc) << "{\"idempotency_key\":";
  auto flushed = flush_buffer(api_, buffer_, "t");
  EXPECT_THAT(flushed, FailsWith("failed to decode telemetry buffer file"));
  // The unreadable file is the first in order, so the intact second batch is not sent ahead of it.
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_EQ(pending(), 2U);
}

TEST_F(FlushTest, FailedQuarantineReturnsItsOwnError) {
  backend_.set_default("POST", kTelemetry, ScriptedResponse(400, ""));
  const auto file = enqueue(1);
  // Something already holds the name in the quarantine: the file must stay where it is.
  std::ofstream(buffer_.quarantine_directory() / file.filename()) << "earlier";
  auto flushed = flush_buffer(api_, buffer_, "t");
  EXPECT_THAT(flushed, FailsWith("rejected telemetry quarantine already contains " +
                                 (buffer_.quarantine_directory() / file.filename()).string()));
  // The rejected batch stays pending because the move would have replaced the earlier file of that
  // name.
  EXPECT_EQ(pending(), 1U);
}

}  // namespace
}  // namespace larkspire::agent
