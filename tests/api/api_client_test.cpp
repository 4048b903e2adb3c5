/*
 * Checks how ApiClient builds URLs, what it sends, and how it turns replies into values or errors.
 * TestBackend hands out the queued replies for a method and path in order, so the order of the
 * calls in a test must match the order of its enqueue lines. An error is a chain whose first entry
 * names the operation and whose second, if there is one, gives the cause. A bad status is a
 * one-entry chain, while transport failures and unreadable bodies add a cause.
 */
#include "api/api_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "model/telemetry_json.h"
#include "support/result_matchers.h"
#include "support/test_backend.h"
#include "update/update_manifest.h"

namespace larkspire::api {
namespace {

using support::FailsWith;
using support::IsOk;
using support::ScriptedResponse;
using support::TestBackend;
using namespace std::chrono_literals;

constexpr const char* kToken = "token-123";
// Serves both as the idempotency key sent and as the batch_id expected back. It has to parse,
// because small_batch dereferences the parse result directly.
constexpr const char* kUuid = "0b6c1b9e-1111-4000-8000-000000000001";

// Five seconds is ample for a local backend; only the test with a delayed reply passes a shorter
// limit.
ApiClient client_for(const std::string& base, std::chrono::seconds timeout = 5s) {
  auto url = base::parse_url(base);
  EXPECT_TRUE(url);
  auto client = ApiClient::create(*url, timeout, false);
  EXPECT_TRUE(client);
  return std::move(*client);
}

// Gives the same content on each call, so a test can send one batch and compare the received body
// with the JSON of another.
model::TelemetryBatch small_batch() {
  model::TelemetryBatch batch;
  batch.idempotency_key = *base::Uuid::parse(kUuid);
  batch.sequence_number = 4;
  batch.metrics.push_back(model::MetricInput::make("uptime", "uptime.seconds", "seconds", 12.0));
  return batch;
}

TEST(ApiClientTest, EndpointJoinsWithExactlyOneSlash) {
  const struct {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://h.example/api/v1", "agent/register", "https://h.example/api/v1/agent/register"},
      {"https://h.example/api/v1/", "/agent/register", "https://h.example/api/v1/agent/register"},
      {"https://h.example/api/v1///", "///agent/register",
       "https://h.example/api/v1/agent/register"},
      {"http://127.0.0.1:8080/", "agent/remote-actions?limit=10",
       "http://127.0.0.1:8080/agent/remote-actions?limit=10"},
      {"https://h.example", "agent/heartbeat", "https://h.example/agent/heartbeat"},
  };
  for (const auto& c : cases) {
    ApiClient client = client_for(c.base);
    auto url = client.endpoint(c.path);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(*url, c.url);
  }
}

TEST(ApiClientTest, EachStatusClassGivesItsMessage) {
  TestBackend backend;
  // Configuration, telemetry and registration each have their own queue. The telemetry queue
  // answers the four ingest calls below with 422, 401, 413 and 202 in that order, so moving one of
  // those calls changes which reply it sees.
  backend.enqueue("GET", "/api/v1/agent/configuration",
                  ScriptedResponse(302, "").with_header("Location", backend.origin() + "/x"));
  backend.enqueue("GET", "/api/v1/agent/configuration", ScriptedResponse(503, "busy"));
  backend.enqueue("POST", "/api/v1/agent/telemetry", ScriptedResponse(422, "{}"));
  backend.enqueue("POST", "/api/v1/agent/telemetry", ScriptedResponse(401, "{}"));
  backend.enqueue("POST", "/api/v1/agent/telemetry", ScriptedResponse(413, "{}"));
  backend.enqueue("POST", "/api/v1/agent/telemetry",
                  ScriptedResponse(202, std::string("{\"data\":{\"batch_id\":\"") + kUuid +
                                            "\",\"duplicate\":true,\"extra\":1},\"meta\":{}}"));
  backend.enqueue("POST", "/api/v1/agent/register", ScriptedResponse(500, "oops"));
  ApiClient client = client_for(backend.base_url());

  auto redirected = client.configuration(kToken);
  ASSERT_FALSE(redirected);
  // The whole chain is compared, which shows that a status error stands alone, with no cause
  // beneath it.
  EXPECT_EQ(redirected.error().chain(),
            std::vector<std::string>{"agent configuration returned HTTP 302 Found"});
  auto unavailable = client.configuration(kToken);
  EXPECT_THAT(unavailable, FailsWith("agent configuration returned HTTP 503 Service Unavailable"));

  auto rejected = client.ingest(kToken, small_batch());
  ASSERT_THAT(
      rejected,
      FailsWith("telemetry ingestion permanently rejected with HTTP 422 Unprocessable Entity"));
  // The kind, not the message, is what code can branch on. 422 and 413 are worded as permanent
  // rejections of the batch, whereas 401 below is of kind kOther and its message does not call it
  // permanent.
  EXPECT_EQ(rejected.error().kind(), base::ErrorKind::kPermanentIngestion);
  EXPECT_EQ(rejected.error().http_status(), 422);
  auto unauthorized = client.ingest(kToken, small_batch());
  ASSERT_THAT(unauthorized, FailsWith("telemetry ingestion returned HTTP 401 Unauthorized"));
  EXPECT_EQ(unauthorized.error().kind(), base::ErrorKind::kOther);
  auto too_large = client.ingest(kToken, small_batch());
  EXPECT_THAT(
      too_large,
      FailsWith("telemetry ingestion permanently rejected with HTTP 413 Payload Too Large"));
  // The reply also holds an "extra" field and a "meta" object. Both must be ignored, so that a
  // backend can add fields without breaking the agent.
  auto accepted = client.ingest(kToken, small_batch());
  ASSERT_THAT(accepted, IsOk());
  EXPECT_EQ(accepted->batch_id.to_string(), kUuid);
  EXPECT_TRUE(accepted->duplicate);

  auto failed = client.register_agent({});
  EXPECT_THAT(failed, FailsWith("agent registration returned HTTP 500 Internal Server Error"));

  // 302 is never followed: one request per call.
  EXPECT_EQ(backend.requests().size(), 7U);
  const auto requests = backend.requests();
  // Requests are recorded in call order: 0 and 1 are the configuration calls, 2 to 5 the ingest
  // calls and 6 the registration.
  EXPECT_EQ(requests[2].header("X-Agent-Token"), kToken);
  EXPECT_EQ(requests[2].body, model::write_json(small_batch()));
  EXPECT_FALSE(requests[6].header("X-Agent-Token")) << "registration carries no token";
}

TEST(ApiClientTest, InvalidRepliesAndHeartbeat) {
  TestBackend backend;
  // This body is valid JSON inside a proper envelope and lacks only "actions", so the error must
  // name that field. The configuration reply after it lacks the envelope itself, and there the
  // missing field is "data".
  backend.enqueue("GET", "/api/v1/agent/remote-actions",
                  ScriptedResponse(200,
                                   "{\"data\":{\"server_time\":\"2026-01-01T00:00:00Z\","
                                   "\"signing_key_id\":\"k\",\"signing_public_key\":\"p\"}}"));
  backend.enqueue("GET", "/api/v1/agent/configuration", ScriptedResponse(200, "{\"modules\":[]}"));
  backend.enqueue("POST", "/api/v1/agent/heartbeat", ScriptedResponse(204, ""));
  backend.enqueue("POST", "/api/v1/agent/heartbeat", ScriptedResponse(200, "not json at all"));
  // The head arrives whole; the connection then breaks halfway through the declared body.
  backend.enqueue(
      "POST", "/api/v1/agent/heartbeat",
      ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"da"));
  backend.enqueue("POST", "/api/v1/agent/heartbeat", ScriptedResponse(404, ""));
  ApiClient client = client_for(backend.base_url());

  auto poll = client.remote_actions(kToken, 10);
  ASSERT_FALSE(poll);
  // The second entry is the parser's own message and the first says which operation it spoiled.
  EXPECT_EQ(poll.error().chain(),
            (std::vector<std::string>{"remote-action poll returned an invalid response",
                                      "missing field `actions`"}));
  // The limit argument ends up in the query string. The reply was queued under the path without a
  // query, so the backend matches on the path alone.
  EXPECT_EQ(backend.requests()[0].target, "/api/v1/agent/remote-actions?limit=10");

  auto configuration = client.configuration(kToken);
  ASSERT_FALSE(configuration);
  EXPECT_EQ(configuration.error().chain(),
            (std::vector<std::string>{"agent configuration returned an invalid response",
                                      "missing field `data`"}));

  // The first three heartbeats get an empty 204, a 200 with text that is not JSON, and a 200 whose
  // body breaks off. All three count as success, since a heartbeat needs nothing from the reply
  // but its status.
  EXPECT_TRUE(client.heartbeat(kToken, {"1.0.1", "Linux"}));
  EXPECT_TRUE(client.heartbeat(kToken, {"1.0.1", "Linux"})) << "a 2xx body is not parsed";
  const auto cut = client.heartbeat(kToken, {"1.0.1", "Linux"});
  EXPECT_TRUE(cut) << "a 2xx status decides even when its body breaks off: "
                   << cut.error().report();
  auto missing = client.heartbeat(kToken, {"1.0.1", "Linux"});
  EXPECT_THAT(missing, FailsWith("agent heartbeat returned HTTP 404 Not Found"));
  // Index 2 is the first heartbeat, after the poll and the configuration call. The two initialiser
  // values go to agent_version and operating_system_version in that order.
  EXPECT_EQ(backend.requests()[2].body,
            "{\"agent_version\":\"1.0.1\",\"operating_system_version\":\"Linux\"}");
}

TEST(ApiClientTest, TransportFailuresCarryTheOperationContext) {
  TestBackend backend;
  // The reply is held back for three seconds while the client below waits only one, so the call
  // ends at the time limit.
  backend.enqueue("GET", "/api/v1/agent/configuration", ScriptedResponse(200, "{}").after(3s));
  ApiClient client = client_for(backend.base_url(), 1s);
  auto slow = client.configuration(kToken);
  ASSERT_THAT(slow, FailsWith("agent configuration request failed"));
  // Two entries: the operation as the caller knows it, then the transport's own text, which is
  // searched only for the word "Timeout" because the rest of it is not fixed here.
  ASSERT_EQ(slow.error().chain().size(), 2U);
  EXPECT_NE(slow.error().chain()[1].find("Timeout"), std::string::npos);

  // A peer that does not speak HTTP, and one that hangs up in the middle of a head.
  backend.enqueue("GET", "/api/v1/agent/configuration",
                  ScriptedResponse::raw_bytes("SSH-2.0-OpenSSH_9.2\r\n"));
  backend.enqueue("GET", "/api/v1/agent/configuration",
                  ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Le"));
  // Neither reply contains a complete HTTP head, so there is no status to report and both count as
  // failed requests rather than as invalid responses.
  for (int i = 0; i < 2; ++i) {
    auto broken = client.configuration(kToken);
    ASSERT_THAT(broken, FailsWith("agent configuration request failed")) << i;
    EXPECT_EQ(broken.error().chain().size(), 2U) << i;
  }
  // A head that arrived whole with a body cut short is a reply, but an invalid one.
  backend.enqueue("GET", "/api/v1/agent/configuration",
                  ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"));
  // The head promises 50 bytes and one arrives. A heartbeat would accept this, but a configuration
  // has to be read from the body, so here the 200 is not enough.
  auto cut = client.configuration(kToken);
  EXPECT_THAT(cut, FailsWith("agent configuration returned an invalid response"));
}

TEST(ApiClientTest, PublicJsonIsReadWithoutEnvelopeOrToken) {
  TestBackend backend;
  // IngestionAccepted merely stands in as a small type that can be parsed; get_public_json takes
  // the type to read as its template argument.
  const std::string bare = std::string("{\"batch_id\":\"") + kUuid + "\",\"duplicate\":false}";
  backend.enqueue("GET", "/manifest.json", ScriptedResponse(200, bare));
  backend.enqueue("GET", "/manifest.json", ScriptedResponse(200, "{\"data\":" + bare + "}"));
  backend.enqueue("GET", "/manifest.json", ScriptedResponse(404, ""));
  ApiClient client = client_for(backend.base_url());
  const base::Url manifest = *base::parse_url(backend.origin() + "/manifest.json");

  auto read = client.get_public_json<model::IngestionAccepted>(manifest);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->batch_id.to_string(), kUuid);
  // With the object wrapped in "data", the expected fields are no longer at the top level. The
  // envelope that the agent endpoints require is therefore an error for public metadata.
  auto enveloped = client.get_public_json<model::IngestionAccepted>(manifest);
  EXPECT_THAT(enveloped, FailsWith("public metadata response was invalid"));
  auto missing = client.get_public_json<model::IngestionAccepted>(manifest);
  EXPECT_THAT(missing, FailsWith("public metadata request returned HTTP 404 Not Found"));
  EXPECT_FALSE(backend.requests()[0].header("X-Agent-Token"));
}

// Every reply the agent parses, each valid but padded past the reply cap: refused with the
// same shape as any unreadable body. A declared length past the cap is refused from the head,
// before any of the body is read: the server here sends one byte of it and hangs up, which
// would otherwise be a cut-off body.
TEST(ApiClientTest, EveryReplyKindOverTheCapIsRefused) {
  const std::size_t cap = HttpClient::kMaxReplyBodyBytes;
  const std::string action = "0b6c1b9e-2222-4000-8000-000000000002";
  const std::string accepted = "{\"action_id\":\"" + action + "\",\"duplicate\":false}";
  // One row for each kind of reply. The data is the smallest valid content for its type, and outer
  // is the message expected at the head of the chain. The calls return different result types, so
  // each lambda reduces its own to Result<void>.
  const struct {
    const char* method;
    const char* path;
    std::string data;
    bool enveloped;
    const char* outer;
    std::function<base::Result<void>(ApiClient&, const base::Url&)> call;
  } kinds[] = {
      {"POST", "/api/v1/agent/register",
       R"({"device_id":"7d444840-9dc0-11d1-b245-5ffdce74fad2","agent_token":"t","modules":[]})",
       true, "agent registration returned an invalid response",
       [](ApiClient& c, const base::Url&) -> base::Result<void> {
         // LK_TRY passes an error on to the caller of the lambda. On success the value is dropped,
         // because only acceptance or refusal matters here.
         LK_TRY(c.register_agent({}));
         return {};
       }},
      {"GET", "/api/v1/agent/configuration", R"({"modules":[]})", true,
       "agent configuration returned an invalid response",
       [](ApiClient& c, const base::Url&) -> base::Result<void> {
         LK_TRY(c.configuration(kToken));
         return {};
       }},
      {"POST", "/api/v1/agent/telemetry",
       std::string("{\"batch_id\":\"") + kUuid + "\",\"duplicate\":false}", true,
       "telemetry ingestion returned an invalid response",
       [](ApiClient& c, const base::Url&) -> base::Result<void> {
         LK_TRY(c.ingest(kToken, small_batch()));
         return {};
       }},
      {"GET", "/api/v1/agent/remote-actions",
       R"({"server_time":"2026-01-01T00:00:00Z","signing_key_id":"k","signing_public_key":"p",)"
       R"("actions":[]})",
       true, "remote-action poll returned an invalid response",
       [](ApiClient& c, const base::Url&) -> base::Result<void> {
         LK_TRY(c.remote_actions(kToken, 10));
         return {};
       }},
      {"POST", "/api/v1/agent/remote-actions/0b6c1b9e-2222-4000-8000-000000000002/started",
       accepted, true, "remote-action start acknowledgement returned an invalid response",
       [action](ApiClient& c, const base::Url&) -> base::Result<void> {
         // The id is parsed from the same text that appears in the row's path, so a call that
         // built its URL wrongly would miss the queued reply.
         LK_TRY(c.remote_action_started(kToken, *base::Uuid::parse(action), {}));
         return {};
       }},
      {"POST", "/api/v1/agent/remote-actions/0b6c1b9e-2222-4000-8000-000000000002/result", accepted,
       true, "remote-action result submission returned an invalid response",
       [action](ApiClient& c, const base::Url&) -> base::Result<void> {
         LK_TRY(c.remote_action_result(kToken, *base::Uuid::parse(action), {}));
         return {};
       }},
      {"GET", "/manifest.json",
       R"({"version":"9.0.0","url":"https://h.example/a.deb","sha256":"00","signature":"AA"})",
       false, "public metadata response was invalid",
       [](ApiClient& c, const base::Url& manifest) -> base::Result<void> {
         LK_TRY(c.get_public_json<update::UpdateManifest>(manifest));
         return {};
       }},
  };
  TestBackend backend;
  // One client serves all rows, so each call after a refusal also shows that the aborted transfer
  // did no lasting harm.
  ApiClient client = client_for(backend.base_url());
  const base::Url manifest = *base::parse_url(backend.origin() + "/manifest.json");
  // Both ways of exceeding the cap must give this same cause, so a reader of the error cannot tell
  // them apart, and need not.
  const std::string limit = "reply body exceeds the limit of " + std::to_string(cap) + " bytes";
  for (const auto& kind : kinds) {
    // Within the cap the reply is taken, so only the size decides below.
    const auto body = [&](std::size_t size) {
      // Builds a valid JSON object of exactly size bytes. For the 14-byte data {"modules":[]} the
      // enveloped head is 8 + 14 + 8 = 30 bytes, so a cap of 262144 takes 262112 filler characters
      // and the two closing ones. Without an envelope the data's own closing brace is cut off, and
      // the padding becomes one more field of the same object.
      const std::string head = kind.enveloped
                                   ? "{\"data\":" + kind.data + ",\"pad\":\""
                                   : kind.data.substr(0, kind.data.size() - 1) + ",\"pad\":\"";
      return head + std::string(size - head.size() - 2, 'a') + "\"}";
    };
    backend.enqueue(kind.method, kind.path, ScriptedResponse(200, body(cap)));
    const auto within = kind.call(client, manifest);
    EXPECT_TRUE(within) << kind.path << ": " << within.error().report();

    // One byte over is enough to be refused, which together with the accepted body of exactly cap
    // bytes fixes the limit as inclusive.
    const std::string declared =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n{";
    backend.enqueue(kind.method, kind.path, ScriptedResponse::raw_bytes(declared));
    // A chunked reply declares no length, so the cap can only be noticed while the body is being
    // read. The body is valid JSON at four times the cap, so nothing but its size can be the
    // reason for refusal.
    ScriptedResponse streamed(200, body(4 * cap));
    streamed.chunked = true;
    backend.enqueue(kind.method, kind.path, std::move(streamed));
    // The names label the two replies in the order they were queued above; they do not select one.
    for (const char* shape : {"declared", "chunked"}) {
      const auto refused = kind.call(client, manifest);
      ASSERT_FALSE(refused) << kind.path << ", " << shape;
      EXPECT_EQ(refused.error().chain(), (std::vector<std::string>{kind.outer, limit}))
          << kind.path << ", " << shape;
    }
  }
}

}  // namespace
}  // namespace larkspire::api
