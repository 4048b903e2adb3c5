// The agent's only way to talk to the backend: one operation per endpoint, each sending one
// request and decoding the enveloped reply. No retries and no state between calls; failure
// counting belongs to the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "api/status_text.h"
#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/result.h"
#include "base/url.h"
#include "base/uuid.h"
#include "model/api_response.h"
#include "model/configuration.h"
#include "model/heartbeat.h"
#include "model/ingestion.h"
#include "model/registration.h"
#include "model/remote_action.h"
#include "model/telemetry.h"

namespace larkspire::api {

class ApiClient {
 public:
  // Errors carry the context "failed to build HTTP client". `extra_ca_file` is a test seam
  // (a CA trusted besides the system's roots); production passes nothing.
  static base::Result<ApiClient> create(base::Url base_url, std::chrono::seconds request_timeout,
                                        bool use_system_proxy, std::string extra_ca_file = {});

  // The base URL without trailing "/" joined to `path` without leading "/" by exactly one
  // "/"; a query in `path` stays. Fails with "failed to construct API endpoint".
  [[nodiscard]] base::Result<std::string> endpoint(std::string_view path) const;

  base::Result<model::RegistrationResult> register_agent(const model::RegistrationRequest& request);
  // Success on any 2xx; the body is never read.
  base::Result<void> heartbeat(const std::string& token, const model::HeartbeatRequest& request);
  base::Result<model::AgentConfiguration> configuration(const std::string& token);
  // 400, 403, 413 and 422 fail with ErrorKind::kPermanentIngestion carrying the status.
  base::Result<model::IngestionAccepted> ingest(const std::string& token,
                                                const model::TelemetryBatch& batch);
  base::Result<model::AgentRemoteActionBatch> remote_actions(const std::string& token,
                                                             std::uint32_t limit);
  base::Result<model::AgentActionAccepted> remote_action_started(
      const std::string& token, const base::Uuid& action_id,
      const model::AgentActionStarted& started);
  base::Result<model::AgentActionAccepted> remote_action_result(
      const std::string& token, const base::Uuid& action_id, const model::AgentActionResult& result);

  // GET of exactly `url` without token or envelope, the body read directly as T.
  template <class T>
  base::Result<T> get_public_json(const base::Url& url) {
    const HttpReply reply =
        LK_TRY(http_.send({HttpMethod::kGet, std::string(url.href()), std::nullopt, std::nullopt})
                   .context("public metadata request failed"));
    if (!reply.success()) {
      return base::fail("public metadata request returned HTTP " + status_text(reply.status));
    }
    return parse_body<T>(reply).context("public metadata response was invalid");
  }

  // The reply of one enveloped operation: the status must be 2xx and the body a valid
  // {"data": T}; `operation` names it in the messages.
  // Errors are marked with the operation and, for a non-success reply, its status.
  template <class T>
  static base::Result<T> decode(const HttpReply& reply, std::string_view operation) {
    if (!reply.success()) {
      return base::fail(status_failure(operation, reply.status));
    }
    if (reply.body_error) {
      return base::fail(base::Error(*reply.body_error)
                            .context(std::string(operation) + " returned an invalid response")
                            .during(std::string(operation)));
    }
    return model::read_enveloped<T>(reply.body)
        .context(std::string(operation) + " returned an invalid response")
        .during(std::string(operation));
  }

  // "OPERATION returned HTTP STATUS", marked with both.
  static base::Error status_failure(std::string_view operation, int status);

 private:
  ApiClient(base::Url base_url, HttpClient http)
      : base_url_(std::move(base_url)), http_(std::move(http)) {}

  // A failure is marked with `operation` (its transport error code travels along).
  base::Result<HttpReply> send(HttpMethod method, std::string_view path, const std::string* token,
                               std::optional<std::string> body, std::string_view operation,
                               std::string_view failure_context);

  template <class T>
  static base::Result<T> parse_body(const HttpReply& reply) {
    if (reply.body_error) {
      return base::fail(*reply.body_error);
    }
    const base::JsonValue document = LK_TRY(base::parse_json(reply.body));
    T out{};
    LK_TRY(read_into(document, out));
    return out;
  }

  base::Url base_url_;
  HttpClient http_;
};

}  // namespace larkspire::api
