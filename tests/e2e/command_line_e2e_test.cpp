// The agent's options: --version and --help answer and touch nothing, anything else is
// refused, and --check reports what a start would do without creating, changing or sending
// anything.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/build_paths.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

AgentExit run_with_options(const std::vector<std::string>& options,
                           std::map<std::string, std::string> env) {
  AgentProcess process(support::agent_binary(), options, std::move(env));
  return process.wait(30s);
}

const std::string kUsage = "usage: larkspire-agent [--check | --service | --version | --help]\n";

TEST(CommandLineE2eTest, OptionsAnswerWithoutConfigurationStateOrNetwork) {
  const struct {
    std::vector<std::string> options;
    int status;
    std::string out;  // the whole of standard output, or a part of it for --help
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "larkspire-agent 1.0.1\n", ""},
      {{"--help"}, 0, kUsage, ""},
      {{"-h"}, 2, "", kUsage},
      {{"-V"}, 2, "", kUsage},
      {{"--versions"}, 2, "", kUsage},
      {{"--check", "--service"}, 2, "", kUsage},
      {{"--version", "--help"}, 2, "", kUsage},
      {{""}, 2, "", kUsage},
      {{"run"}, 2, "", kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    E2eFixture fx;
    // Everything a start needs, so that a start would register and use up the code.
    const AgentExit exit = run_with_options(c.options, fx.env());
    EXPECT_EQ(exit.status, c.status);
    if (c.options.front() == "--help") {
      for (const char* part :
           {"usage: larkspire-agent", "LARKSPIRE_", "/etc/larkspire-agent/agent.env",
            "man 8 larkspire-agent", "--check", "--service", "--version"}) {
        EXPECT_NE(exit.out.find(part), std::string::npos) << part << "\n" << exit.out;
      }
    } else {
      EXPECT_EQ(exit.out, c.out);
    }
    EXPECT_EQ(exit.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(fx.state_dir())) << "the state directory was touched";
    EXPECT_TRUE(fx.backend().requests().empty()) << "a request was sent";
  }
}

// An identity of a registered agent, as a start reads it.
void write_registered_identity(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  std::filesystem::permissions(state_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  support::write_file(state_dir / "identity.json",
                      std::string("{\"installation_id\":\"0d8c4a3e-6f1b-4c51-9a35-1b2c3d4e5f60\","
                                  "\"signing_key\":\"") +
                          std::string(43, 'A') + "\",\"agent_token\":\"" + kAgentToken +
                          "\",\"device_id\":\"" + kDeviceId + "\"}");
  std::filesystem::permissions(
      state_dir / "identity.json",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace);
}

TEST(CommandLineE2eTest, CheckTellsWhatAStartWouldDoAndChangesNothing) {
  enum class State { kNone, kRegistered, kUnparsable };
  const struct {
    const char* name;
    State state;
    std::map<std::string, std::string> env;  // over the fixture's, "" removes a variable
    int status;
    std::vector<std::string> out;  // lines standard output holds
    std::string err;
  } cases[] = {
      {"fresh host with a code",
       State::kNone,
       {},
       0,
       {"LARKSPIRE_REGISTRATION_CODE: set (not shown)",
        "will register with the code in LARKSPIRE_REGISTRATION_CODE"},
       ""},
      {"fresh host without a code",
       State::kNone,
       {{"LARKSPIRE_REGISTRATION_CODE", ""}},
       78,
       {"LARKSPIRE_REGISTRATION_CODE: not set", "not registered and no code: a start fails"},
       ""},
      {"registered host without a code",
       State::kRegistered,
       {{"LARKSPIRE_REGISTRATION_CODE", ""}},
       0,
       {std::string("registered as device ") + kDeviceId},
       ""},
      {"diagnostics without a code",
       State::kNone,
       {{"LARKSPIRE_REGISTRATION_CODE", ""}, {"LARKSPIRE_DIAGNOSTICS", "true"}},
       0,
       {"LARKSPIRE_DIAGNOSTICS: true",
        "diagnostics run: one collection pass, then exit; nothing is registered or sent"},
       ""},
      {"settings and secrets",
       State::kNone,
       {{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "+45"},
        {"LARKSPIRE_COMMAND_PUBLIC_KEY", "command-key-text"},
        {"LARKSPIRE_UPDATE_PUBLIC_KEY", "update-key-text"},
        {"LARKSPIRE_UPDATE_CHECK_CYCLES", "0"},
        {"LARKSPIRE_USE_SYSTEM_PROXY", "true"}},
       0,
       {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS: 45", "LARKSPIRE_REQUEST_TIMEOUT_SECONDS: 5",
        "LARKSPIRE_UPDATE_CHECK_CYCLES: 0", "LARKSPIRE_USE_SYSTEM_PROXY: true",
        "LARKSPIRE_COMMAND_PUBLIC_KEY: set (not shown)",
        "LARKSPIRE_UPDATE_PUBLIC_KEY: set (not shown)", "LARKSPIRE_UPDATE_MANIFEST_URL: not set",
        "LARKSPIRE_BUFFER_MAX_FILES: 10000"},
       ""},
      {"invalid value",
       State::kNone,
       {{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "30s"}},
       78,
       {},
       "Error: invalid numeric value for LARKSPIRE_COLLECTION_INTERVAL_SECONDS\n\nCaused by:\n"
       "    invalid digit found in string\n"},
      {"identity that does not parse",
       State::kUnparsable,
       {},
       1,
       {"LARKSPIRE_STATE_DIR: "},
       "Error: failed to parse agent identity\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E2eFixture fx;
    auto env = fx.env();
    // A user name and password in the URL are shown as ***.
    env["LARKSPIRE_BACKEND_URL"] = "http://admin:url-password@" + fx.backend().base_url().substr(7);
    for (const auto& [name, value] : c.env) {
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    if (c.state == State::kRegistered) write_registered_identity(fx.state_dir());
    if (c.state == State::kUnparsable) {
      write_registered_identity(fx.state_dir());
      support::write_file(fx.state_dir() / "identity.json", "{\"installation_id\":");
    }
    const auto before = std::filesystem::exists(fx.state_dir())
                            ? std::filesystem::last_write_time(fx.state_dir() / "identity.json")
                            : std::filesystem::file_time_type();

    const AgentExit exit = run_with_options({"--check"}, env);
    EXPECT_EQ(exit.status, c.status) << exit.out << exit.err;
    if (c.err.empty()) {
      EXPECT_EQ(exit.err, "");
    } else {
      EXPECT_EQ(exit.err.substr(0, c.err.size()), c.err);
    }
    for (const std::string& line : c.out) {
      EXPECT_NE(exit.out.find(line + (line.back() == ' ' ? "" : "\n")), std::string::npos)
          << line << "\n"
          << exit.out;
    }
    if (c.status != 78 || c.err.empty()) {
      EXPECT_NE(exit.out.find("LARKSPIRE_BACKEND_URL: http://***:***@127.0.0.1:"),
                std::string::npos)
          << exit.out;
    }
    for (const char* secret : {"url-password", "admin", "one-time-code", "command-key-text",
                               "update-key-text", kAgentToken}) {
      EXPECT_EQ(exit.out.find(secret), std::string::npos) << secret << " shown:\n" << exit.out;
      EXPECT_EQ(exit.err.find(secret), std::string::npos) << secret << " shown:\n" << exit.err;
    }
    // Nothing created, changed or sent.
    if (c.state == State::kNone) {
      EXPECT_FALSE(std::filesystem::exists(fx.state_dir()));
    } else {
      EXPECT_EQ(std::filesystem::last_write_time(fx.state_dir() / "identity.json"), before);
      EXPECT_FALSE(std::filesystem::exists(fx.state_dir() / "agent.lock"));
      EXPECT_FALSE(std::filesystem::exists(fx.state_dir() / "identity.json.tmp"));
    }
    EXPECT_TRUE(fx.backend().requests().empty());
  }
}

}  // namespace
}  // namespace larkspire::test
