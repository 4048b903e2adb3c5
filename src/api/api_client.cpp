/*
 * Turns each backend operation into one HTTP exchange. An operation serialises its model to JSON
 * where it has a body, and the shared send step builds the URL, attaches the token and labels
 * failures. A reply then comes back whatever its status, so each operation judges the status
 * itself, mostly through the decode template in the header. The heartbeat and telemetry operations
 * treat the status specially.
 */
#include "api/api_client.h"

#include "model/telemetry_json.h"

namespace larkspire::api {

base::Result<ApiClient> ApiClient::create(base::Url base_url, std::chrono::seconds request_timeout,
                                          bool use_system_proxy, std::string extra_ca_file) {
  // A libcurl setup failure returns here, so no ApiClient exists without a configured HTTP client.
  HttpClient http =
      LK_TRY(HttpClient::create(request_timeout, use_system_proxy, std::move(extra_ca_file)));
  return ApiClient(std::move(base_url), std::move(http));
}

// Slashes are trimmed only where the two parts meet: a base ending in "/api//" and the path
// "/agent/register" give "/api/agent/register". An empty path leaves the base with one trailing
// "/".
base::Result<std::string> ApiClient::endpoint(std::string_view path) const {
  std::string_view base = base_url_.href();
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::string joined;
  joined.reserve(base.size() + 1 + path.size());
  joined.append(base).append("/").append(path);
  // Parsing the joined text again catches a path that makes the URL invalid before anything is
  // sent; the parser's own form of the URL is what gets returned.
  const base::Url url = LK_TRY(base::parse_url(joined).context("failed to construct API endpoint"));
  return std::string(url.href());
}

base::Error ApiClient::status_failure(std::string_view operation, int status) {
  return base::Error(std::string(operation) + " returned HTTP " + status_text(status),
                     base::ErrorKind::kOther, status)
      .during(std::string(operation));
}

// A null `token` sends no token header, while an empty one still sends the header with an empty
// value. An error means no complete reply head arrived or the request could not be made; an HTTP
// error status is still a reply.
base::Result<HttpReply> ApiClient::send(HttpMethod method, std::string_view path,
                                        const std::string* token, std::optional<std::string> body,
                                        std::string_view operation,
                                        std::string_view failure_context) {
  // A URL failure is marked with the operation but does not get `failure_context`, since no
  // request was made.
  std::string url = LK_TRY(endpoint(path).during(std::string(operation)));
  const HttpRequest request{method, std::move(url),
                            token != nullptr ? std::optional<std::string>(*token) : std::nullopt,
                            std::move(body)};
  return http_.send(request)
      .context(std::string(failure_context))
      .during(std::string(operation));
}

base::Result<model::RegistrationResult> ApiClient::register_agent(
    const model::RegistrationRequest& request) {
  // Registration is the one operation here that passes no token.
  const HttpReply reply = LK_TRY(send(HttpMethod::kPost, "agent/register", nullptr,
                                      model::write_json(request),
                                      "agent registration", "agent registration request failed"));
  return decode<model::RegistrationResult>(reply, "agent registration");
}

base::Result<void> ApiClient::heartbeat(const std::string& token,
                                        const model::HeartbeatRequest& request) {
  const HttpReply reply = LK_TRY(send(HttpMethod::kPost, "agent/heartbeat", &token,
                                      model::write_json(request), "agent heartbeat",
                                      "agent heartbeat failed"));
  // Only the status counts: a 2xx whose body broke off or exceeded the size limit is still a
  // delivered heartbeat.
  if (!reply.success()) {
    return base::fail(status_failure("agent heartbeat", reply.status));
  }
  return {};
}

base::Result<model::AgentConfiguration> ApiClient::configuration(const std::string& token) {
  const HttpReply reply = LK_TRY(send(HttpMethod::kGet, "agent/configuration", &token,
                                      std::nullopt, "agent configuration",
                                      "agent configuration request failed"));
  return decode<model::AgentConfiguration>(reply, "agent configuration");
}

base::Result<model::IngestionAccepted> ApiClient::ingest(const std::string& token,
                                                         const model::TelemetryBatch& batch) {
  const HttpReply reply =
      LK_TRY(send(HttpMethod::kPost, "agent/telemetry", &token, model::write_json(batch),
                  "telemetry ingestion", "telemetry ingestion request failed"));
  // The status is checked before the body, so a 413 with an unreadable body still counts as
  // permanent.
  switch (reply.status) {
    case 400:
    case 403:
    case 413:
    case 422:
      return base::fail(
          base::Error("telemetry ingestion permanently rejected with HTTP " +
                          status_text(reply.status),
                      base::ErrorKind::kPermanentIngestion, reply.status)
              .during("telemetry ingestion"));
    // Other failures, such as 401, 429 or 503, come out of decode as ordinary errors with their
    // status, not as permanent rejections.
    default:
      return decode<model::IngestionAccepted>(reply, "telemetry ingestion");
  }
}

base::Result<model::AgentRemoteActionBatch> ApiClient::remote_actions(const std::string& token,
                                                                      std::uint32_t limit) {
  // The query passes through endpoint() intact, because only leading slashes of the path are
  // trimmed.
  const HttpReply reply =
      LK_TRY(send(HttpMethod::kGet, "agent/remote-actions?limit=" + std::to_string(limit), &token,
                  std::nullopt, "remote-action poll", "remote-action poll failed"));
  return decode<model::AgentRemoteActionBatch>(reply, "remote-action poll");
}

base::Result<model::AgentActionAccepted> ApiClient::remote_action_started(
    const std::string& token, const base::Uuid& action_id,
    const model::AgentActionStarted& started) {
  const HttpReply reply = LK_TRY(
      send(HttpMethod::kPost, "agent/remote-actions/" + action_id.to_string() + "/started", &token,
           model::write_json(started), "remote-action start acknowledgement",
           "remote-action start acknowledgement failed"));
  return decode<model::AgentActionAccepted>(reply, "remote-action start acknowledgement");
}

base::Result<model::AgentActionAccepted> ApiClient::remote_action_result(
    const std::string& token, const base::Uuid& action_id, const model::AgentActionResult& result) {
  const HttpReply reply = LK_TRY(
      send(HttpMethod::kPost, "agent/remote-actions/" + action_id.to_string() + "/result", &token,
           model::write_json(result), "remote-action result submission",
           "remote-action result submission failed"));
  return decode<model::AgentActionAccepted>(reply, "remote-action result submission");
}

}  // namespace larkspire::api
