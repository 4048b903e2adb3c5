#include "agent/flush.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "sys/os_random.h"

namespace larkspire::agent {
namespace {

using support::FailsWith;
using support::ScriptedResponse;
using namespace std::chrono_literals;

constexpr const char* kTelemetry = "/api/v1/agent/telemetry";

std::string accepted(bool duplicate = false) {
  return std::string("{\"data\":{\"batch_id\":\"00000000-0000-4000-8000-000000000009\","
                     "\"duplicate\":") +
         (duplicate ? "true" : "false") + "}}";
}

// A backend, a buffer in a temp dir and a client: the pieces one flush works with.
class FlushTest : public ::testing::Test {
 protected:
  FlushTest()
      : buffer_(buffer::LocalBuffer::create(dir_.path(), 100).value()),
        api_(api::ApiClient::create(base::parse_url(backend_.base_url()).value(), 5s, false)
                 .value()) {}

  std::filesystem::path enqueue(std::uint64_t sequence) {
    model::TelemetryBatch batch;
    batch.idempotency_key = sys::new_uuid_v4();
    batch.sequence_number = sequence;
    batch.metrics.push_back(model::MetricInput::make("uptime", "uptime.seconds", "seconds", 1.0));
    return buffer_.enqueue(batch).value();
  }
  std::size_t pending() { return buffer_.pending().value().size(); }

  support::TestBackend backend_;
  support::TempDir dir_;
  buffer::LocalBuffer buffer_;
  api::ApiClient api_;
  support::LogCapture logs_;
};

TEST_F(FlushTest, EmptyBufferSendsNothing) {
  EXPECT_TRUE(flush_buffer(api_, buffer_, "t"));
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(FlushTest, PermanentRejectionIsQuarantinedAndTheRestDelivered) {
  backend_.enqueue("POST", kTelemetry, ScriptedResponse(422, "{}"));
  backend_.set_default("POST", kTelemetry, ScriptedResponse(202, accepted(true)));
  for (std::uint64_t s : {1, 2, 3}) enqueue(s);
  ASSERT_TRUE(flush_buffer(api_, buffer_, "t"));
  EXPECT_EQ(pending(), 0U);
  EXPECT_EQ(backend_.requests().size(), 3U);
  const auto lines = logs_.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_NE(lines[0].find("\"level\":\"WARN\",\"fields\":{\"message\":\"telemetry_batch_"
                          "quarantined\",\"error\":\"telemetry ingestion permanently rejected "
                          "with HTTP 422 Unprocessable Entity\",\"path\":\"" +
                          (buffer_.quarantine_directory() / "00000000000000000001_").string()),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"message\":\"telemetry_batch_accepted\",\"batch_id\":\"00000000-"
                          "0000-4000-8000-000000000009\",\"duplicate\":true,\"sequence\":2}"),
            std::string::npos)
      << lines[1];
}

TEST_F(FlushTest, OrdinaryFailuresStopAtTheFileAndKeepEverything) {
  for (const int status : {503, 401, 409, 429}) {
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
  std::ofstream(first, std::ios::trunc) << "{\"idempotency_key\":";
  auto flushed = flush_buffer(api_, buffer_, "t");
  EXPECT_THAT(flushed, FailsWith("failed to decode telemetry buffer file"));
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
  EXPECT_EQ(pending(), 1U);
}

}  // namespace
}  // namespace larkspire::agent
