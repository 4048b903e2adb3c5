// The development backend binary, driven over real HTTP on 127.0.0.1, its replies read with the
// agent's own decoders.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/base64url.h"
#include "collectors/module_keys.h"
#include "model/api_response.h"
#include "model/ingestion.h"
#include "model/registration.h"
#include "model/remote_action.h"
#include "model/telemetry_json.h"
#include "support/agent_process.h"
#include "sys/os_random.h"

namespace larkspire::test {
namespace {

using support::AgentExit;
using support::AgentProcess;

using namespace std::chrono_literals;

constexpr const char* kCode = "e2e-registration-code";

// The backend as a child process; its standard output is collected while waiting.
class DevBackendProcess {
 public:
  explicit DevBackendProcess(std::vector<std::string> args)
      : process_(LARKSPIRE_DEV_BACKEND_BINARY, std::move(args), {}) {}

  bool wait_for_output(const std::string& needle, std::chrono::milliseconds deadline) {
    return process_.wait_for_output(needle, deadline);
  }
  // The port from "listening on http://127.0.0.1:PORT/api/v1".
  int port() {
    const std::string prefix = "listening on http://127.0.0.1:";
    const std::string out = process_.wait_for_output("/api/v1\n", 10s) ? process_.output_so_far()
                                                                         : std::string();
    if (out.rfind(prefix, 0) != 0) throw std::runtime_error("no listening line: " + out);
    return std::stoi(out.substr(prefix.size()));
  }
  void send_signal(int signal) { process_.send_signal(signal); }
  // The exit status, or -1 when it ended by a signal or had to be killed at the deadline.
  int wait(std::chrono::milliseconds deadline) {
    const AgentExit exit = process_.wait(deadline);
    output_ = exit.out;
    exited_ = true;
    return exit.signal == 0 ? exit.status : -1;
  }
  const std::string& output() {
    if (!exited_) output_ = process_.output_so_far();
    return output_;
  }

 private:
  AgentProcess process_;
  std::string output_;
  bool exited_ = false;
};

std::string registration_body(const std::string& code) {
  model::RegistrationRequest request{.registration_code = code,
                                     .installation_id = sys::new_uuid_v4(),
                                     .public_key = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",
                                     .hostname = "e2e-host",
                                     .platform = "linux",
                                     .operating_system = "Debian GNU/Linux",
                                     .operating_system_version = "Linux 12 Debian GNU/Linux",
                                     .architecture = "x86_64",
                                     .agent_version = "1.0.1"};
  return model::write_json(request);
}

model::TelemetryBatch sample_batch() {
  model::TelemetryBatch batch;
  batch.idempotency_key = sys::new_uuid_v4();
  batch.sequence_number = 7;
  batch.collected_at = base::Timestamp(std::chrono::seconds(1'700'000'000));
  batch.metrics.push_back(
      model::MetricInput::make("cpu", "cpu.utilization_percent", "percent", 12.5)
          .with_label("core", "0"));
  batch.snapshots.push_back(
      {.category = "process", .data = {{"items", {1, 2}}, {"total", 2}}, .observed_at = {}});
  return batch;
}

class DevBackendE2eTest : public ::testing::Test {
 protected:
  DevBackendProcess backend{{"--port", "0", "--registration-code", kCode}};
  httplib::Client client{"127.0.0.1", backend.port()};

  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("X-Agent-Token", token);
    return client.Post(("/api/v1/agent/" + path).c_str(), headers, body, "application/json");
  }
  std::string register_agent() {
    const auto res = post("register", registration_body(kCode));
    if (!res || res->status != 201) throw std::runtime_error("registration failed");
    return model::read_enveloped<model::RegistrationResult>(res->body)->agent_token;
  }
};

TEST_F(DevBackendE2eTest, EnrolsAcceptsABatchOnceAndAnswersThePoll) {
  const auto refused = post("register", registration_body("wrong-code"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  const auto enrolled = post("register", registration_body(kCode));
  ASSERT_TRUE(enrolled);
  ASSERT_EQ(enrolled->status, 201);
  const auto result = model::read_enveloped<model::RegistrationResult>(enrolled->body);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->modules.size(), collectors::kAllModuleKeys.size());
  for (std::size_t i = 0; i < result->modules.size(); ++i) {
    EXPECT_EQ(result->modules[i].key, collectors::kAllModuleKeys[i]);
    EXPECT_TRUE(result->modules[i].is_enabled);
  }
  const std::string token = result->agent_token;

  // The same bytes twice, as after a lost acceptance reply: one batch id, marked duplicate.
  const std::string body = model::write_json(sample_batch());
  std::vector<model::IngestionAccepted> accepted;
  for (int i = 0; i < 2; ++i) {
    const auto res = post("telemetry", body, token);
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
  EXPECT_NE(backend.output().find("telemetry batch 7: 1 metrics, 1 snapshots (process: 2 items), "
                                  "duplicate=false\n"),
            std::string::npos)
      << backend.output();

  const auto heartbeat = post(
      "heartbeat", R"({"agent_version":"1.0.1","operating_system_version":"Linux 12"})", token);
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->status, 204);

  httplib::Headers auth{{"X-Agent-Token", token}};
  const auto poll = client.Get("/api/v1/agent/remote-actions?limit=10", auth);
  ASSERT_TRUE(poll);
  ASSERT_EQ(poll->status, 200);
  const auto actions = model::read_enveloped<model::AgentRemoteActionBatch>(poll->body);
  ASSERT_TRUE(actions) << actions.error().message();
  EXPECT_TRUE(actions->actions.empty());
  const auto key = base::base64url_decode(actions->signing_public_key);
  ASSERT_TRUE(key) << actions->signing_public_key;
  EXPECT_EQ(key->size(), 32U);
}

TEST_F(DevBackendE2eTest, RefusesUnknownTokensAndBatchesTheAgentCouldNotHaveWritten) {
  const std::string token = register_agent();
  const std::string valid = model::write_json(sample_batch());
  auto non_finite = sample_batch();
  non_finite.metrics[0].value = std::numeric_limits<double>::quiet_NaN();  // written as null
  std::string no_snapshots = valid;
  no_snapshots.erase(no_snapshots.find(",\"snapshots\""));
  no_snapshots += "}";

  const struct {
    const char* name;
    std::string token;
    std::string body;
    int status;
  } cases[] = {
      {"no token", "", valid, 401},
      {"unknown token", token + "x", valid, 401},
      {"not JSON", token, "{\"idempotency_key\":", 422},
      {"missing snapshots", token, no_snapshots, 422},
      {"null metric value", token, model::write_json(non_finite), 422},
  };
  for (const auto& c : cases) {
    const auto res = post("telemetry", c.body, c.token);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  const auto config = client.Get("/api/v1/agent/configuration");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 401);
}

TEST(DevBackendLifetimeTest, EndsWithStatusZeroOnSigintAndAfterTheRequestLimit) {
  {
    DevBackendProcess backend({"--port", "0", "--registration-code", kCode});
    backend.port();
    backend.send_signal(SIGINT);
    EXPECT_EQ(backend.wait(10s), 0);
    EXPECT_NE(backend.output().find("stopped (SIGINT) after 0 requests\n"), std::string::npos)
        << backend.output();
  }
  {
    DevBackendProcess backend({"--port", "0", "--registration-code", kCode, "--max-requests", "1"});
    httplib::Client client("127.0.0.1", backend.port());
    const auto res = client.Get("/api/v1/agent/nowhere");
    ASSERT_TRUE(res) << "the last request is still answered";
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(backend.wait(10s), 0) << backend.output();
  }
}

}  // namespace
}  // namespace larkspire::test
