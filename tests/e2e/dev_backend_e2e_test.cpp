// The development backend binary, driven over real HTTP on 127.0.0.1 and through its command
// line on the same database file; replies are read with the agent's own decoders and
// signatures checked with the agent's own verifier.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/ed25519.h"
#include "collectors/module_keys.h"
#include "model/api_response.h"
#include "model/configuration.h"
#include "model/ingestion.h"
#include "model/registration.h"
#include "model/remote_action.h"
#include "model/telemetry_json.h"
#include "support/dev_backend_process.h"
#include "support/free_form_values.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "sys/os_random.h"

namespace larkspire::test {
namespace {

using support::DevBackendProcess;
using support::run_dev_backend;
using support::run_dev_backend_command;

using namespace std::chrono_literals;

constexpr const char* kCode = "e2e-registration-code";

model::RegistrationRequest registration(const std::string& code,
                                        const base::Uuid& installation = sys::new_uuid_v4()) {
  return {.registration_code = code,
          .installation_id = installation,
          .public_key = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",
          .hostname = "e2e-host",
          .platform = "linux",
          .operating_system = "Debian GNU/Linux",
          .operating_system_version = "Linux 12 Debian GNU/Linux",
          .architecture = "x86_64",
          .agent_version = "1.0.1"};
}

model::TelemetryBatch sample_batch() {
  model::TelemetryBatch batch;
  batch.idempotency_key = sys::new_uuid_v4();
  batch.sequence_number = 7;
  batch.collected_at = base::Timestamp(std::chrono::seconds(1'700'000'000));
  batch.metrics.push_back(
      model::MetricInput::make("cpu", "cpu.utilization_percent", "percent", 12.5));
  batch.snapshots.push_back(
      {.category = "process",
       .data = base::FreeForm::object({{"items", base::FreeForm::array({1, 2})}, {"total", 2}}),
       .observed_at = {}});
  return batch;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Ed25519 verification of a base64url signature over `message` with a base64url key.
bool signature_verifies(const std::string& key_text, const std::vector<std::uint8_t>& message,
                        const std::string& signature_text) {
  const auto key = base::base64url_decode(key_text);
  const auto signature = base::base64url_decode(signature_text);
  if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
  base::ed25519::PublicKey public_key{};
  std::copy(key->begin(), key->end(), public_key.begin());
  base::ed25519::Signature sig{};
  std::copy(signature->begin(), signature->end(), sig.begin());
  return base::ed25519::verify(public_key, message, sig);
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// HTTP calls as an agent makes them.
class AgentCalls {
 public:
  explicit AgentCalls(int port) : client_("127.0.0.1", port) {}

  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& token = "") {
    return client_.Post("/api/v1/agent/" + path, headers(token), body,
                        "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token = "") {
    return client_.Get(path, headers(token));
  }
  model::RegistrationResult enrol(const model::RegistrationRequest& request) {
    const auto res = post("register", model::write_json(request));
    if (!res || res->status != 201) throw std::runtime_error("registration failed");
    return *model::read_enveloped<model::RegistrationResult>(res->body);
  }
  model::AgentRemoteActionBatch poll(const std::string& token) {
    const auto res = get("/api/v1/agent/remote-actions?limit=10", token);
    if (!res || res->status != 200) throw std::runtime_error("poll failed");
    auto batch = model::read_enveloped<model::AgentRemoteActionBatch>(res->body);
    if (!batch) throw std::runtime_error("poll reply: " + batch.error().message());
    return *batch;
  }

 private:
  static httplib::Headers headers(const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("X-Agent-Token", token);
    return headers;
  }
  httplib::Client client_;
};

class DevBackendE2eTest : public ::testing::Test {
 protected:
  support::TempDir dir;
  std::filesystem::path db = dir.path() / "dev.db";
};

TEST_F(DevBackendE2eTest, EnrolsOncePerCodeAcceptsABatchOnceAndAnswersThePoll) {
  DevBackendProcess backend(db, {"--registration-code", kCode});
  AgentCalls agent(backend.port());

  const auto refused = agent.post("register", model::write_json(registration("wrong-code")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  const base::Uuid installation = sys::new_uuid_v4();
  const model::RegistrationResult first = agent.enrol(registration(kCode, installation));
  ASSERT_EQ(first.modules.size(), collectors::kAllModuleKeys.size());
  for (std::size_t i = 0; i < first.modules.size(); ++i) {
    EXPECT_EQ(first.modules[i].key, collectors::kAllModuleKeys[i]);
    EXPECT_TRUE(first.modules[i].is_enabled);
  }
  // The code is spent: another installation is refused; the same one (whose reply was lost)
  // gets its device back under a new token, and the old token stops working.
  const auto other = agent.post("register", model::write_json(registration(kCode)));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  const model::RegistrationResult again = agent.enrol(registration(kCode, installation));
  EXPECT_EQ(again.device_id, first.device_id);
  EXPECT_NE(again.agent_token, first.agent_token);
  const std::string token = again.agent_token;
  const auto stale = agent.get("/api/v1/agent/configuration", first.agent_token);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 401);

  // The same bytes twice, as after a lost acceptance reply: one batch id, marked duplicate.
  const std::string body = model::write_json(sample_batch());
  std::vector<model::IngestionAccepted> accepted;
  for (int i = 0; i < 2; ++i) {
    const auto res = agent.post("telemetry", body, token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
    const auto reply = model::read_enveloped<model::IngestionAccepted>(res->body);
    ASSERT_TRUE(reply) << reply.error().message();
    accepted.push_back(*reply);
  }
  EXPECT_FALSE(accepted[0].duplicate);
  EXPECT_TRUE(accepted[1].duplicate);
  EXPECT_EQ(accepted[0].batch_id, accepted[1].batch_id);
  EXPECT_TRUE(backend.wait_for_output("duplicate=true\n", 5s));

  const auto heartbeat = agent.post(
      "heartbeat", R"({"agent_version":"1.0.1","operating_system_version":"Linux 12"})", token);
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->status, 204);

  const model::AgentRemoteActionBatch poll = agent.poll(token);
  EXPECT_TRUE(poll.actions.empty());
  EXPECT_EQ(poll.signing_public_key,
            trimmed(run_dev_backend_command(db, {"command-key"}).out));

  const auto devices = run_dev_backend_command(db, {"devices"});
  EXPECT_EQ(devices.status, 0) << devices.err;
  EXPECT_NE(devices.out.find(first.device_id.to_string() + "  e2e-host"), std::string::npos)
      << devices.out;
}

TEST_F(DevBackendE2eTest, RefusesMalformedRequestsAndKeepsServing) {
  DevBackendProcess backend(db, {"--registration-code", kCode});
  AgentCalls agent(backend.port());
  const std::string token = agent.enrol(registration(kCode)).agent_token;
  const std::string valid = model::write_json(sample_batch());
  auto non_finite = sample_batch();
  non_finite.metrics[0].value = std::numeric_limits<double>::quiet_NaN();  // written as null
  const std::string unknown_action = "/remote-actions/" + sys::new_uuid_v4().to_string();

  const struct {
    const char* name;
    std::string path;
    std::string token;
    std::string body;
    int status;
  } cases[] = {
      {"telemetry without token", "telemetry", "", valid, 401},
      {"telemetry with unknown token", "telemetry", token + "x", valid, 401},
      {"telemetry not JSON", "telemetry", token, "{\"idempotency_key\":", 422},
      {"telemetry with null metric value", "telemetry", token, model::write_json(non_finite), 422},
      {"telemetry nested too deep", "telemetry", token, std::string(5000, '[') , 422},
      {"register with invalid UTF-8", "register", "", "{\"registration_code\":\"\xff\"}", 422},
      {"register with a short key", "register", "",
       R"({"registration_code":"c","installation_id":"00000000-0000-4000-8000-000000000000",)"
       R"("public_key":"AAAA","hostname":"h","platform":"linux","operating_system":"o",)"
       R"("operating_system_version":"v","architecture":"a","agent_version":"1"})",
       422},
      {"heartbeat missing a member", "heartbeat", token, R"({"agent_version":"1.0.1"})", 422},
      {"start of an unknown action", "agent" + unknown_action + "/started", token,
       R"({"nonce":"00000000-0000-4000-8000-000000000000"})", 404},
      {"start with a bad body", unknown_action.substr(1) + "/started", token, "[]", 422},
      {"start of a non-UUID action", "remote-actions/..%2f/started", token, "{}", 404},
      {"result with an unknown status", unknown_action.substr(1) + "/result", token,
       R"({"nonce":"00000000-0000-4000-8000-000000000000","status":"Succeeded"})", 422},
  };
  for (const auto& c : cases) {
    const auto res = agent.post(c.path, c.body, c.token);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
  for (const char* query : {"", "?limit=", "?limit=-1", "?limit=99999999999999999999999"}) {
    const auto res = agent.get(std::string("/api/v1/agent/remote-actions") + query, token);
    ASSERT_TRUE(res) << query;
    EXPECT_EQ(res->status, 400) << query;
  }
  const auto huge = agent.get("/api/v1/agent/remote-actions?limit=18446744073709551615", token);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 200);
  // Still answering, and nothing was stored from the refused requests.
  const auto config = agent.get("/api/v1/agent/configuration", token);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  const auto latest = run_dev_backend_command(db, {"latest", "e2e-host"});
  EXPECT_EQ(latest.out, "no telemetry from this device yet\n");
}

TEST_F(DevBackendE2eTest, KeepsItsDataAcrossRestartsAndTakesWorkFromTheCommandLine) {
  std::string token;
  base::Uuid device_id;
  {
    DevBackendProcess backend(db, {"--registration-code", kCode});
    const auto result = AgentCalls(backend.port()).enrol(registration(kCode));
    token = result.agent_token;
    device_id = result.device_id;
    backend.send_signal(SIGINT);
    ASSERT_EQ(backend.wait(10s), 0);
  }
  DevBackendProcess backend(db, {});
  AgentCalls agent(backend.port());
  const auto key_before = agent.poll(token);

  // Module switches from a second invocation reach the configuration reply.
  ASSERT_EQ(run_dev_backend_command(db, {"set-modules", device_id.to_string(), "system.cpu",
                                         "system.memory"})
                .status,
            0);
  const auto config = agent.get("/api/v1/agent/configuration", token);
  ASSERT_TRUE(config);
  const auto modules = model::read_enveloped<model::AgentConfiguration>(config->body);
  ASSERT_TRUE(modules) << config->body;
  EXPECT_EQ(modules->enabled_modules(), (std::set<std::string>{"system.cpu", "system.memory"}));

  const auto queued = run_dev_backend_command(
      db, {"queue-action", "e2e-host", "process.terminate", R"({"pid":4242,"signal":"KILL"})"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  const model::AgentRemoteActionBatch poll = agent.poll(token);
  ASSERT_EQ(poll.actions.size(), 1U);
  EXPECT_EQ(poll.signing_key_id, key_before.signing_key_id);
  EXPECT_EQ(poll.signing_public_key, key_before.signing_public_key);

  // What the agent checks: the signature over the payload bytes, then the command inside.
  const model::SignedRemoteAction& envelope = poll.actions[0];
  const auto payload = base::base64url_decode(envelope.payload);
  ASSERT_TRUE(payload);
  EXPECT_TRUE(signature_verifies(poll.signing_public_key, *payload, envelope.signature));
  const auto command = model::read_remote_action_command(
      std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  ASSERT_TRUE(command) << command.error().message();
  EXPECT_EQ(command->protocol_version, 1);
  EXPECT_EQ(command->action_id, envelope.action_id);
  EXPECT_EQ(command->nonce, envelope.nonce);
  EXPECT_EQ(command->device_id, device_id);
  EXPECT_EQ(command->action_type, model::RemoteActionType::kProcessTerminate);
  EXPECT_EQ(command->parameters, base::FreeForm::object({{"pid", 4242}, {"signal", "KILL"}}));
  EXPECT_EQ(command->expires_at - command->issued_at, std::chrono::minutes(10));

  const std::string path = "remote-actions/" + envelope.action_id.to_string();
  const std::string started = model::write_json(model::AgentActionStarted{envelope.nonce});
  const auto wrong_nonce = agent.post(
      path + "/started", model::write_json(model::AgentActionStarted{sys::new_uuid_v4()}), token);
  ASSERT_TRUE(wrong_nonce);
  EXPECT_EQ(wrong_nonce->status, 409);
  for (const bool duplicate : {false, true}) {
    const auto res = agent.post(path + "/started", started, token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto reply = model::read_enveloped<model::AgentActionAccepted>(res->body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->action_id, envelope.action_id);
    EXPECT_EQ(reply->duplicate, duplicate);
  }
  EXPECT_NE(run_dev_backend_command(db, {"actions", "e2e-host"}).out.find("started"),
            std::string::npos);

  const model::AgentActionResult result{.nonce = envelope.nonce,
                                        .status = model::AgentActionResultStatus::kFailed,
                                        .result = base::FreeForm::object(),
                                        .error_code = "ACTION_FAILED",
                                        .error_message = "no such process"};
  const auto reported = agent.post(path + "/result", model::write_json(result), token);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->status, 200);
  EXPECT_TRUE(agent.poll(token).actions.empty()) << "a completed action is not handed out again";

  const auto actions = run_dev_backend_command(db, {"actions", device_id.to_string()});
  ASSERT_EQ(actions.status, 0);
  EXPECT_NE(actions.out.find(envelope.action_id.to_string() +
                             "  process.terminate  {\"pid\":4242,\"signal\":\"KILL\"}"),
            std::string::npos)
      << actions.out;
  EXPECT_NE(actions.out.find("failed  {}      ACTION_FAILED: no such process"), std::string::npos)
      << actions.out;
}

TEST_F(DevBackendE2eTest, ServesTheSignedUpdateManifest) {
  DevBackendProcess backend(db, {});
  AgentCalls agent(backend.port());
  const auto none = agent.get("/updates/manifest.json");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);

  const std::string digest(64, 'a');
  const auto published = run_dev_backend_command(
      db, {"publish-update", "1.2.0", "https://downloads.example/agent-1.2.0.deb", digest});
  ASSERT_EQ(published.status, 0) << published.err;
  const auto manifest = agent.get("/updates/manifest.json");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->status, 200);
  const auto document = nlohmann::json::parse(manifest->body);
  EXPECT_EQ(document.size(), 4U) << "a bare object, no envelope";
  EXPECT_EQ(document["version"], "1.2.0");
  EXPECT_EQ(document["url"], "https://downloads.example/agent-1.2.0.deb");
  const std::string key = trimmed(run_dev_backend_command(db, {"update-key"}).out);
  EXPECT_TRUE(signature_verifies(
      key, bytes_of("1.2.0\nhttps://downloads.example/agent-1.2.0.deb\n" + digest),
      document["signature"]));
  EXPECT_FALSE(signature_verifies(
      key, bytes_of("1.2.0\nhttps://downloads.example/agent-1.2.0.deb\n" + digest + "\n"),
      document["signature"]));
  EXPECT_NE(key, trimmed(run_dev_backend_command(db, {"command-key"}).out))
      << "updates and actions are signed with separate keys";
}

TEST_F(DevBackendE2eTest, BadArgumentsGiveTheUsageLineAndStatusTwo) {
  const std::string file = db.string();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"nothing", {}},
      {"no command", {"--db", file}},
      {"unknown command", {"--db", file, "drop-tables"}},
      {"latest without device", {"--db", file, "latest"}},
      {"unknown device", {"--db", file, "actions", "no-such-host"}},
      {"unknown action type", {"--db", file, "queue-action", "h", "service.stop"}},
      {"parameters not JSON", {"--db", file, "queue-action", "h", "agent.restart", "{pid"}},
      {"unknown module key", {"--db", file, "set-modules", "h", "system.CPU"}},
      {"update with a line feed", {"--db", file, "publish-update", "1.0.2\n", "https://x", "0"}},
      {"port out of range", {"--db", file, "serve", "--port", "70000"}},
      {"certificate without key", {"--db", file, "serve", "--tls-cert", "c.pem"}},
      {"flag without value", {"--db", file, "serve", "--max-requests"}},
  };
  for (const auto& c : cases) {
    const auto run = run_dev_backend(c.args);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("usage: larkspire-dev-backend --db FILE COMMAND"), std::string::npos)
        << c.name;
    EXPECT_TRUE(run.out.empty()) << c.name;
  }
}

TEST_F(DevBackendE2eTest, ServesHttpsWithTheGivenCertificate) {
  support::TestCertificates pki;
  const auto files = pki.issue("dev-backend");
  DevBackendProcess backend(db, {"--registration-code", kCode, "--tls-cert",
                                 files.certificate_file, "--tls-key", files.key_file});
  EXPECT_EQ(backend.origin(), "https://127.0.0.1:" + std::to_string(backend.port()));
  httplib::SSLClient client("127.0.0.1", backend.port());
  client.set_ca_cert_path(pki.ca_file());
  client.enable_server_certificate_verification(true);
  const auto res = client.Post("/api/v1/agent/register", model::write_json(registration(kCode)),
                               "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 201);
}

TEST_F(DevBackendE2eTest, EndsWithStatusZeroOnSigintAndAfterTheRequestLimit) {
  {
    DevBackendProcess backend(db, {});
    backend.send_signal(SIGINT);
    EXPECT_EQ(backend.wait(10s), 0);
    EXPECT_NE(backend.output().find("stopped (SIGINT) after 0 requests\n"), std::string::npos)
        << backend.output();
  }
  {
    DevBackendProcess backend(db, {"--max-requests", "1"});
    httplib::Client client("127.0.0.1", backend.port());
    const auto res = client.Get("/api/v1/agent/nowhere");
    ASSERT_TRUE(res) << "the last request is still answered";
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(backend.wait(10s), 0) << backend.output();
  }
}

}  // namespace
}  // namespace larkspire::test
