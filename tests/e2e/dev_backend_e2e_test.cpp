// The development backend binary, driven over real HTTP on 127.0.0.1, its replies read with the
// agent's own decoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "sys/os_random.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCode = "e2e-registration-code";

// The backend as a child process; its standard output is collected while waiting.
class DevBackendProcess {
 public:
  explicit DevBackendProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    args.insert(args.begin(), LARKSPIRE_DEV_BACKEND_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    out_fd_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~DevBackendProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_fd_);
  }
  DevBackendProcess(const DevBackendProcess&) = delete;
  DevBackendProcess& operator=(const DevBackendProcess&) = delete;

  // Waits until the output holds `needle` (or the pipe closes, or the deadline passes).
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (out_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd fd{out_fd_, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t got = ::read(out_fd_, buf, sizeof buf);
      if (got <= 0) break;
      out_.append(buf, static_cast<std::size_t>(got));
    }
    return out_.find(needle) != std::string::npos;
  }
  // The port from "listening on http://127.0.0.1:PORT/api/v1".
  int port() {
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!wait_for_output("/api/v1\n", 10s) || out_.rfind(prefix, 0) != 0) {
      throw std::runtime_error("no listening line: " + out_);
    }
    return std::stoi(out_.substr(prefix.size()));
  }
  void send_signal(int signal) { ::kill(pid_, signal); }
  // The exit status, or -1 when it had to be killed at the deadline.
  int wait(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    exited_ = true;
    char buf[4096];
    for (ssize_t got; (got = ::read(out_fd_, buf, sizeof buf)) > 0;) {
      out_.append(buf, static_cast<std::size_t>(got));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  std::string out_;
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
