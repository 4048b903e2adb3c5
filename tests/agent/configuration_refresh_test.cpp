/*
 * Checks what refresh_configuration does to the agent's module list, to the saved identity and to
 * the log. Each test queues responses on a scripted backend, calls the function, then compares the
 * list in memory with the events, and in some cases with what the store loads back. Memory and
 * disk are looked at separately because a failed save leaves them different.
 */
#include "agent/configuration_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/agent_job_test.h"

namespace larkspire::agent {
namespace {

using support::LoggedEvent;
using support::ScriptedResponse;

constexpr const char* kConfiguration = "/api/v1/agent/configuration";

class ConfigurationRefreshTest : public support::AgentJobTest {
 protected:
  // A starting entry that no response below contains, so a kept list can be told from a replaced
  // one. It is set in memory only and not saved.
  ConfigurationRefreshTest() { state_.enabled_modules = {"system.uptime"}; }
};

TEST_F(ConfigurationRefreshTest, WithoutTokenNothingIsSentOrLogged) {
  state_.agent_token.reset();
  refresh_configuration(api_, store_, state_);
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(ConfigurationRefreshTest, EnabledKeysReplaceTheListAsASetAndAreSaved) {
  // One key is listed twice and another is disabled. The duplicate collapses and the disabled key
  // is left out, so one module remains, and the logged count is 1, not 3.
  backend_.enqueue("GET", kConfiguration,
                   ScriptedResponse(200, "{\"data\":{\"modules\":["
                                         "{\"key\":\"system.cpu\",\"is_enabled\":true},"
                                         "{\"key\":\"system.memory\",\"is_enabled\":false},"
                                         "{\"key\":\"system.cpu\",\"is_enabled\":true}]}}"));
  refresh_configuration(api_, store_, state_);
  EXPECT_EQ(state_.enabled_modules, std::vector<std::string>{"system.cpu"});
  EXPECT_EQ(store_.load_or_create().value().enabled_modules, state_.enabled_modules);
  EXPECT_EQ(logs_.events(),
            (std::vector<LoggedEvent>{
                {"INFO", {{"message", "agent_configuration_updated"}, {"modules", 1}}}}));
  EXPECT_EQ(backend_.requests()[0].header("X-Agent-Token"), "token");
}

TEST_F(ConfigurationRefreshTest, FailuresAreLoggedAndKeepThePreviousList) {
  // Valid JSON with status 200, but without the outer "data" object that the accepted responses
  // have, so it counts as invalid.
  backend_.enqueue("GET", kConfiguration, ScriptedResponse(200, "{\"modules\":[]}"));
  backend_.enqueue("GET", kConfiguration, ScriptedResponse(503, ""));
  // Each call uses one queued response, in order: first the bad body, then the 503. Neither may
  // touch the list.
  refresh_configuration(api_, store_, state_);
  refresh_configuration(api_, store_, state_);
  EXPECT_EQ(state_.enabled_modules, std::vector<std::string>{"system.uptime"});
  const auto failed = [](const char* error) {
    return LoggedEvent{"ERROR",
                       {{"message", "agent_configuration_refresh_failed"}, {"error", error}}};
  };
  EXPECT_EQ(logs_.events(),
            (std::vector<LoggedEvent>{
                failed("agent configuration returned an invalid response"),
                failed("agent configuration returned HTTP 503 Service Unavailable")}));
}

TEST_F(ConfigurationRefreshTest, FailedSaveKeepsTheNewListInMemoryOnly) {
  backend_.enqueue("GET", kConfiguration,
                   ScriptedResponse(200, "{\"data\":{\"modules\":[{\"key\":\"system.cpu\","
                                         "\"is_enabled\":true}]}}"));
  // A directory where the temporary file must go makes the save fail.
  std::filesystem::create_directory(state_dir() / "identity.json.tmp");
  refresh_configuration(api_, store_, state_);
  EXPECT_EQ(state_.enabled_modules, std::vector<std::string>{"system.cpu"});
  // The obstacle is removed before the store is used again, so the load below is not affected by
  // it.
  std::filesystem::remove(state_dir() / "identity.json.tmp");
  // The list on disk is empty rather than "system.uptime", because the fixture put that entry in
  // memory only.
  EXPECT_EQ(store_.load_or_create().value().enabled_modules,
            std::vector<std::string>{}) << "the file keeps the old list";
  // The warning is the only event: a list that could not be saved is not also logged as updated.
  EXPECT_EQ(logs_.events(),
            (std::vector<LoggedEvent>{{"WARN",
                                       {{"message", "configuration_state_save_failed"},
                                        {"error", "failed to write temporary agent identity"}}}}));
}

}  // namespace
}  // namespace larkspire::agent
