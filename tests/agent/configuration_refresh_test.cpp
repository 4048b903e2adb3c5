#include "agent/configuration_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace larkspire::agent {
namespace {

using support::ScriptedResponse;
using namespace std::chrono_literals;

constexpr const char* kConfiguration = "/api/v1/agent/configuration";

class ConfigurationRefreshTest : public ::testing::Test {
 protected:
  ConfigurationRefreshTest()
      : store_(dir_.path() / "state"),
        state_(store_.load_or_create().value()),
        api_(api::ApiClient::create(base::parse_url(backend_.base_url()).value(), 5s, false)
                 .value()) {
    state_.agent_token = "token";
    state_.enabled_modules = {"system.uptime"};
  }

  support::TestBackend backend_;
  support::TempDir dir_;
  identity::StateStore store_;
  identity::AgentState state_;
  api::ApiClient api_;
  support::LogCapture logs_;
};

TEST_F(ConfigurationRefreshTest, WithoutTokenNothingIsSentOrLogged) {
  state_.agent_token.reset();
  refresh_configuration(api_, store_, state_);
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(ConfigurationRefreshTest, EnabledKeysReplaceTheListAsASetAndAreSaved) {
  backend_.enqueue("GET", kConfiguration,
                   ScriptedResponse(200, "{\"data\":{\"modules\":["
                                         "{\"key\":\"system.cpu\",\"is_enabled\":true},"
                                         "{\"key\":\"system.memory\",\"is_enabled\":false},"
                                         "{\"key\":\"system.cpu\",\"is_enabled\":true}]}}"));
  refresh_configuration(api_, store_, state_);
  EXPECT_EQ(state_.enabled_modules, std::vector<std::string>{"system.cpu"});
  EXPECT_EQ(store_.load_or_create().value().enabled_modules, state_.enabled_modules);
  ASSERT_EQ(logs_.lines().size(), 1U);
  EXPECT_NE(logs_.lines()[0].find("\"level\":\"INFO\",\"fields\":{\"message\":\"agent_"
                                  "configuration_updated\",\"modules\":1}"),
            std::string::npos);
  EXPECT_EQ(backend_.requests()[0].header("X-Agent-Token"), "token");
}

TEST_F(ConfigurationRefreshTest, FailuresAreLoggedAndKeepThePreviousList) {
  backend_.enqueue("GET", kConfiguration, ScriptedResponse(200, "{\"modules\":[]}"));
  backend_.enqueue("GET", kConfiguration, ScriptedResponse(503, ""));
  refresh_configuration(api_, store_, state_);
  refresh_configuration(api_, store_, state_);
  EXPECT_EQ(state_.enabled_modules, std::vector<std::string>{"system.uptime"});
  const auto lines = logs_.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[0].find("\"level\":\"ERROR\",\"fields\":{\"message\":\"agent_configuration_"
                          "refresh_failed\",\"error\":\"agent configuration returned an invalid "
                          "response\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"error\":\"agent configuration returned HTTP 503 Service "
                          "Unavailable\"}"),
            std::string::npos);
}

TEST_F(ConfigurationRefreshTest, FailedSaveKeepsTheNewListInMemoryOnly) {
  backend_.enqueue("GET", kConfiguration,
                   ScriptedResponse(200, "{\"data\":{\"modules\":[{\"key\":\"system.cpu\","
                                         "\"is_enabled\":true}]}}"));
  // A directory where the temporary file must go makes the save fail.
  std::filesystem::create_directory(dir_.path() / "state" / "identity.json.tmp");
  refresh_configuration(api_, store_, state_);
  EXPECT_EQ(state_.enabled_modules, std::vector<std::string>{"system.cpu"});
  std::filesystem::remove(dir_.path() / "state" / "identity.json.tmp");
  EXPECT_EQ(store_.load_or_create().value().enabled_modules,
            std::vector<std::string>{}) << "the file keeps the old list";
  ASSERT_EQ(logs_.lines().size(), 1U);
  EXPECT_NE(logs_.lines()[0].find("\"level\":\"WARN\",\"fields\":{\"message\":\"configuration_"
                                  "state_save_failed\",\"error\":\"failed to write temporary "
                                  "agent identity\"}"),
            std::string::npos)
      << logs_.lines()[0];
}

}  // namespace
}  // namespace larkspire::agent
