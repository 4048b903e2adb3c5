/*
 * Checks how a remote action command becomes an outcome: a result to report plus a follow-up that
 * tells the caller what is left to do. Most tests build a command, pass it to execute with
 * settings that point at shell scripts and a fixture system root, then compare the result, its
 * JSON and the arguments the script recorded. The parameter readers for service names and
 * terminate requests are also called directly, with tables of accepted and refused input. Scripts
 * write into the fixture's temporary directory, so a test that runs several commands has to remove
 * or overwrite old recordings before it reads them. The last test uses the default settings and
 * signals a real process.
 */
#include "actions/execute.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_results.h"
#include "actions/process_terminate.h"
#include "actions/service_restart.h"
#include "support/agent_process.h"
#include "support/free_form_values.h"
#include "support/proc_tree_builder.h"
#include "support/scoped_env.h"
#include "sys/process_id.h"

namespace larkspire::actions {
namespace {

using namespace std::chrono_literals;
using model::AgentActionResultStatus;
using model::RemoteActionType;

// The expected JSON strings below spell this value out, so a change here has to be made in them
// too.
const base::Uuid kNonce = base::Uuid::parse("9e8d7c6b-5a49-4837-a625-140312f0e1d2").value();

// Builds a command straight from its fields, without the payload reader, so the parameters can be
// any JSON value, such as null or an array, and not just an object.
model::RemoteActionCommand command(RemoteActionType type, const char* parameters = "{}") {
  model::RemoteActionCommand c;
  c.protocol_version = 1;
  c.nonce = kNonce;
  c.action_type = type;
  c.parameters = support::free_form(parameters);
  return c;
}

// Repeats a whole string, which the std::string fill constructor cannot do for a character of more
// than one byte.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Fake utilities in a temp dir that record their arguments, and settings pointing at them.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() {
    // The first path is never created, so a restart with these settings succeeds only if the
    // lookup goes on to the second entry.
    settings_.systemctl_paths = {path("missing-systemctl"), path("systemctl")};
    settings_.kill_paths = {path("kill")};
    settings_.system_root = root_.string();
    // The 3 comes back as process_count in the diagnostics test.
    support::write_host(root_.path(), 3);
  }

  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  // The script first writes its arguments to the args file, one per line, and then runs the body.
  // Each run overwrites that file, and calling this again with the same name replaces the script,
  // so a test can change a utility's behaviour between two commands.
  void fake(const char* name, const std::string& body) {
    support::write_script(path(name), "printf '%s\\n' \"$@\" > " + path("args") + "\n" + body);
  }
  // An absent file gives nullopt, which means that no fake has run since the file was last
  // removed. That differs from an empty string, so a test can prove that a request was refused
  // before any utility started.
  std::optional<std::string> recorded_args() const {
    if (!std::filesystem::exists(path("args"))) return std::nullopt;
    std::ifstream in(path("args"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  support::TempDir dir_;
  support::TempDir root_;
  ActionSettings settings_;
};

TEST(ActionResultsTest, FailedAndRejectedCarryAnEmptyObjectAndACutMessage) {
  // Each character takes two bytes, so 5000 of them are 10000 bytes and the expected cut at 4096
  // characters is 8192 bytes. A limit counted in bytes would keep only 2048 characters and fail
  // here.
  const std::string long_message = repeat("\xc3\xa9", 5000);
  const std::string cut = repeat("\xc3\xa9", 4096);

  const model::AgentActionResult refused =
      rejected(kNonce, "COMMAND_VERIFICATION_FAILED", long_message);
  EXPECT_EQ(refused.error_message, cut);
  EXPECT_EQ(model::write_json(rejected(kNonce, "COMMAND_VERIFICATION_FAILED", "remote action "
                                                                              "has expired")),
            R"({"nonce":"9e8d7c6b-5a49-4837-a625-140312f0e1d2","status":"rejected","result":{},)"
            R"("error_code":"COMMAND_VERIFICATION_FAILED","error_message":"remote action has )"
            R"(expired"})");

  // The long text is added as context around "os detail", which makes it the outermost message.
  // The inner detail must not show up in the reported message.
  const model::AgentActionResult failure =
      failed(kNonce, base::Error("os detail").context(long_message));
  EXPECT_EQ(failure.status, AgentActionResultStatus::kFailed);
  EXPECT_EQ(failure.result, base::FreeForm::object());
  EXPECT_EQ(failure.error_code, "ACTION_EXECUTION_FAILED");
  EXPECT_EQ(failure.error_message, cut) << "outermost message only, cut";
}

TEST_F(ExecuteTest, DiagnosticsSummariseAFreshReading) {
  const ActionOutcome outcome = execute(command(RemoteActionType::kDiagnosticsCollect), settings_);
  EXPECT_EQ(outcome.follow_up, ActionFollowUp::kNone);
  ASSERT_EQ(outcome.result.status, AgentActionResultStatus::kSucceeded);
  const base::FreeForm& r = outcome.result.result;
  // Comparing the complete list of names pins both the set of keys and their order, so a key that
  // is added, dropped or moved fails here.
  std::vector<std::string> keys;
  for (const auto& member : r.members()) keys.push_back(member.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"architecture", "hostname", "kernel_version",
                                            "operating_system", "process_count",
                                            "total_memory_bytes", "uptime_seconds",
                                            "used_memory_bytes"}));
  // The fixture's amounts are in units of 1024 bytes while the result is in bytes: 16384000 * 1024
  // = 16777216000. That is more than 32 bits can hold, hence the ULL suffix.
  EXPECT_EQ(r["total_memory_bytes"], 16384000ULL * 1024);
  // Used memory is the total less the 8192000 units that count as available, which gives
  // 8388608000 bytes.
  EXPECT_EQ(r["used_memory_bytes"], (16384000ULL - 8192000ULL) * 1024);
  EXPECT_EQ(r["uptime_seconds"], 5000U);
  EXPECT_EQ(r["process_count"], 3U);
  // The fixture root has no os-release file.
  EXPECT_TRUE(r["operating_system"].is_null());
  // Only the type is checked, because the value depends on the machine that runs the test.
  EXPECT_TRUE(r["architecture"].is_string());
  EXPECT_FALSE(outcome.result.error_code);
  const std::string json = model::write_json(outcome.result);
  // Finding the text at position 0 makes this a prefix check. The rest of the JSON holds values
  // that vary by machine, so it is not compared.
  EXPECT_EQ(json.find(R"({"nonce":"9e8d7c6b-5a49-4837-a625-140312f0e1d2","status":"succeeded",)"
                      R"("result":{"architecture":)"),
            0U)
      << json;
}

// Both actions succeed with parameters that are not objects, null and [1], so their parameters
// play no part. The result only records the request; the follow-up value is what tells the caller
// to act on it.
TEST_F(ExecuteTest, RefreshAndRestartOnlyAskTheCaller) {
  const ActionOutcome refresh = execute(command(RemoteActionType::kConfigurationRefresh, "null"));
  EXPECT_EQ(refresh.follow_up, ActionFollowUp::kRefreshConfiguration);
  EXPECT_EQ(model::write_json(refresh.result),
            R"({"nonce":"9e8d7c6b-5a49-4837-a625-140312f0e1d2","status":"succeeded",)"
            R"("result":{"configuration_refresh_requested":true}})");
  const ActionOutcome restart = execute(command(RemoteActionType::kAgentRestart, "[1]"));
  EXPECT_EQ(restart.follow_up, ActionFollowUp::kRestartAgent);
  EXPECT_EQ(restart.result.result, base::FreeForm::object({{"agent_restart_requested", true}}));
}

TEST(ServiceNameTest, OnlyNarrowUnitNamesPass) {
  struct Case {
    std::string parameters;
    std::optional<std::string> message;
  };
  // 120 letters plus the 8 characters of ".service" make 128, the longest name accepted. The case
  // that appends one x has 129 and is refused.
  const std::string max_name = std::string(120, 'a') + ".service";
  // A value that is not a string, or parameters that are not an object, count as missing; a string
  // that breaks the naming rules counts as unsafe. The JSON escapes are decoded before the check,
  // so those rows test a real quote, a real accented letter and a real line break.
  const std::vector<Case> cases = {
      {R"({"service_name":"nginx.service"})", std::nullopt},
      {R"({"service_name":"getty@tty1.service"})", std::nullopt},
      {R"({"service_name":"a-b_c:d.e@F9"})", std::nullopt},
      {R"({"service_name":")" + max_name + "\"}", std::nullopt},
      {R"({"service_name":")" + max_name + "x\"}", "service_name is unsafe"},
      {R"({"service_name":""})", "service_name is unsafe"},
      {R"({"service_name":"-nginx"})", "service_name is unsafe"},
      {R"({"service_name":"--help"})", "service_name is unsafe"},
      {R"({"service_name":"ng inx"})", "service_name is unsafe"},
      {R"({"service_name":"../nginx"})", "service_name is unsafe"},
      {R"({"service_name":"nginx;reboot"})", "service_name is unsafe"},
      {R"({"service_name":"a\"b"})", "service_name is unsafe"},
      {R"({"service_name":"caf\u00e9"})", "service_name is unsafe"},
      {R"({"service_name":"a\nb"})", "service_name is unsafe"},
      {R"({"service_name":12})", "service_name is missing"},
      {R"({"service_name":null})", "service_name is missing"},
      {R"({"name":"nginx"})", "service_name is missing"},
      {"null", "service_name is missing"},
      {R"(["service_name"])", "service_name is missing"},
  };
  for (const Case& c : cases) {
    const auto name = read_service_name(support::free_form(c.parameters));
    // Turns the result into an optional message, with nullopt for success, so one comparison
    // covers accepted and refused rows alike.
    EXPECT_EQ(name ? std::nullopt : std::optional(name.error().message()), c.message)
        << c.parameters;
  }
}

TEST_F(ExecuteTest, ServiceRestartRunsSystemctlWithAFixedShape) {
  // Writes to both streams, so the result shows that stdout and stderr are kept apart.
  fake("systemctl", "echo restarted; echo note >&2");
  const ActionOutcome ok = execute(
      command(RemoteActionType::kServiceRestart, R"({"service_name":"nginx.service"})"),
      settings_);
  // The "--" ends option parsing, so whatever follows it is taken as a unit name and not as a
  // flag.
  EXPECT_EQ(recorded_args(), "restart\n--\nnginx.service\n");
  EXPECT_EQ(ok.follow_up, ActionFollowUp::kNone);
  EXPECT_EQ(model::write_json(ok.result),
            R"({"nonce":"9e8d7c6b-5a49-4837-a625-140312f0e1d2","status":"succeeded","result":)"
            R"({"service_name":"nginx.service","stderr":"note\n","stdout":"restarted\n"}})");

  // A non-zero exit turns into a failed result whose message is a prefix plus the utility's
  // stderr, with the trailing line break kept. The result object is then empty and does not name
  // the service.
  fake("systemctl", "echo 'Unit nope.service not found.' >&2; exit 5");
  const ActionOutcome failed_run = execute(
      command(RemoteActionType::kServiceRestart, R"({"service_name":"nope.service"})"),
      settings_);
  EXPECT_EQ(failed_run.result.status, AgentActionResultStatus::kFailed);
  EXPECT_EQ(failed_run.result.error_message, "systemctl failed: Unit nope.service not found.\n");
  EXPECT_EQ(failed_run.result.result, base::FreeForm::object());

  // The message is cut as a whole, on a character boundary.
  fake("systemctl", "i=0; while [ $i -lt 5000 ]; do printf '\\303\\251' >&2; i=$((i+1)); done; "
                    "exit 1");
  const ActionOutcome long_error = execute(
      command(RemoteActionType::kServiceRestart, R"({"service_name":"x"})"), settings_);
  // The prefix "systemctl failed: " is 18 characters long and counts towards the limit of 4096,
  // which leaves 4078 characters of the utility's own text.
  EXPECT_EQ(long_error.result.error_message,
            "systemctl failed: " + repeat("\xc3\xa9", 4096 - 18));
}

TEST_F(ExecuteTest, UtilityProblemsBecomeFailedResults) {
  const auto restart = command(RemoteActionType::kServiceRestart, R"({"service_name":"x"})");
  // Two paths that do not exist and one that is a directory: existing is not enough for an entry
  // to be picked as the utility.
  settings_.systemctl_paths = {path("none1"), path("none2"), dir_.path().string()};
  EXPECT_EQ(execute(restart, settings_).result.error_message,
            "required system utility is unavailable");

  // With exec the sleep takes the place of the shell, so the process that is timed is the sleep
  // itself.
  fake("systemctl", "exec sleep 30");
  settings_.systemctl_paths = {path("systemctl")};
  // Far below the 30 seconds of the sleep, so the run can only end through the limit.
  settings_.utility_timeout = 300ms;
  const ActionOutcome slow = execute(restart, settings_);
  EXPECT_EQ(slow.result.error_code, "ACTION_EXECUTION_FAILED");
  EXPECT_EQ(slow.result.error_message, "system action exceeded the execution timeout");
  EXPECT_EQ(slow.follow_up, ActionFollowUp::kNone);

  // A link to the utility counts; a file that exists but cannot run fails to start.
  support::write_file(path("plain"), "not a program");
  std::filesystem::create_symlink(path("plain"), path("link"));
  settings_.systemctl_paths = {path("link")};
  // The message names the configured path, which is the link, and not the file it points to.
  EXPECT_EQ(execute(restart, settings_).result.error_message, "failed to start " + path("link"));
}

// The agent's own pid is passed in as an argument, so the self check can be tested with a fixed
// number instead of the pid of the running test.
TEST(TerminateRequestTest, PidAndSignalRulesInTheirOrder) {
  constexpr std::uint32_t kOwn = 4242;
  struct Case {
    const char* parameters;
    std::optional<std::string> message;
    // Rows that expect a message leave pid and signal at these defaults, which are then not
    // compared. Accepted rows rely on TERM as the expected signal when none is given.
    std::uint32_t pid = 0;
    const char* signal = "TERM";
  };
  // Accepted pids run from 2 to 2147483647. A signal that is absent or not a string falls back to
  // TERM, while a string must be exactly TERM or KILL. The row with pid 4242 and HUP breaks two
  // rules and shows that the self check comes before the signal check. 18446744073709551615 still
  // fits 64 unsigned bits and is reported as out of range; one more no longer fits and is reported
  // as invalid, like 3.0 and 1e3, which are not written as integers.
  const std::vector<Case> cases = {
      {R"({"pid":2})", std::nullopt, 2},
      {R"({"pid":1234,"signal":"KILL"})", std::nullopt, 1234, "KILL"},
      {R"({"pid":1234,"signal":"TERM"})", std::nullopt, 1234},
      {R"({"pid":1234,"signal":null})", std::nullopt, 1234},
      {R"({"pid":1234,"signal":9})", std::nullopt, 1234},
      {R"({"pid":1234,"signal":["KILL"]})", std::nullopt, 1234},
      {R"({"pid":2147483647})", std::nullopt, 2147483647},
      {R"({"pid":1234,"signal":"kill"})", "signal is not allowed"},
      {R"({"pid":1234,"signal":"SIGTERM"})", "signal is not allowed"},
      {R"({"pid":1234,"signal":"HUP"})", "signal is not allowed"},
      {R"({"pid":1234,"signal":"9"})", "signal is not allowed"},
      {R"({"pid":1234,"signal":""})", "signal is not allowed"},
      {R"({"pid":4242,"signal":"HUP"})", "the agent cannot terminate itself"},
      {R"({"pid":1})", "pid is outside the safe range"},
      {R"({"pid":0})", "pid is outside the safe range"},
      {R"({"pid":4294967296})", "pid is outside the safe range"},
      {R"({"pid":18446744073709551615})", "pid is outside the safe range"},
      // kill(1) would read these as negative: -1 is every process, others a group.
      {R"({"pid":4294967295})", "pid is outside the safe range"},
      {R"({"pid":2147483648})", "pid is outside the safe range"},
      {R"({"pid":18446744073709551616})", "pid is missing or invalid"},
      {R"({"pid":-5})", "pid is missing or invalid"},
      {R"({"pid":3.0})", "pid is missing or invalid"},
      {R"({"pid":1e3})", "pid is missing or invalid"},
      {R"({"pid":"1234"})", "pid is missing or invalid"},
      {R"({"pid":null})", "pid is missing or invalid"},
      {R"({"pid":true})", "pid is missing or invalid"},
      {R"({"signal":"KILL"})", "pid is missing or invalid"},
      {"null", "pid is missing or invalid"},
      {"[1234]", "pid is missing or invalid"},
  };
  for (const Case& c : cases) {
    // Read as the verifier reads a payload, so numbers keep the form they were written in.
    model::RemoteActionCommand parsed;
    // The row's parameters are pasted in as raw text between valid envelope fields, so they are
    // the only part that differs from one payload to the next.
    const std::string payload =
        std::string(R"({"protocol_version":1,"action_id":"3f2a4c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b",)"
                    R"("nonce":"9e8d7c6b-5a49-4837-a625-140312f0e1d2","device_id":)"
                    R"("7d444840-9dc0-11d1-b245-5ffdce74fad2","action_type":"process.terminate",)"
                    R"("parameters":)") +
        c.parameters +
        R"(,"issued_at":"2026-01-01T00:00:00Z","expires_at":"2026-01-01T00:10:00Z"})";
    const auto read = model::read_remote_action_command(payload);
    ASSERT_TRUE(read) << c.parameters << ": " << read.error().message();
    const auto request = read_terminate_request(read->parameters, kOwn);
    if (c.message) {
      EXPECT_FALSE(request) << c.parameters;
      // The message may only be read when there is an error. The guard lets the loop go on to the
      // next row after an unexpected success.
      if (!request) {
        EXPECT_EQ(request.error().message(), *c.message) << c.parameters;
      }
    } else {
      ASSERT_TRUE(request) << c.parameters << ": " << request.error().message();
      EXPECT_EQ(request->pid, c.pid) << c.parameters;
      EXPECT_EQ(request->signal, c.signal) << c.parameters;
    }
  }
  // 4294967296 is 2^32, one more than a 32-bit pid can hold, so the conversion itself fails. The
  // chain then has two entries: the range message and the conversion error beneath it.
  const auto too_big = read_terminate_request(support::free_form(R"({"pid":4294967296})"), kOwn);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().chain().size(), 2U) << "the conversion error is kept as the cause";
}

TEST_F(ExecuteTest, TerminateRunsKillWithAFixedShapeAndRefusesItsOwnPid) {
  fake("kill", "exit 0");
  const ActionOutcome ok = execute(
      command(RemoteActionType::kProcessTerminate, R"({"pid":1234,"signal":"KILL"})"), settings_);
  // The signal is passed as an option before "--" and the pid after it, one argument each.
  EXPECT_EQ(recorded_args(), "-KILL\n--\n1234\n");
  EXPECT_EQ(model::write_json(ok.result),
            R"({"nonce":"9e8d7c6b-5a49-4837-a625-140312f0e1d2","status":"succeeded",)"
            R"("result":{"pid":1234,"signal":"KILL"}})");

  // The successful run above left its arguments behind. Without this removal the nullopt check
  // below would find them and fail.
  std::filesystem::remove(path("args"));
  // Here execute compares against the real pid of the running process, so the parameters have to
  // be built at run time.
  const std::string own = R"({"pid":)" + std::to_string(sys::own_pid()) + "}";
  const ActionOutcome self = execute(command(RemoteActionType::kProcessTerminate, own.c_str()),
                                     settings_);
  EXPECT_EQ(self.result.error_message, "the agent cannot terminate itself");
  const ActionOutcome everyone = execute(
      command(RemoteActionType::kProcessTerminate, R"({"pid":4294967295})"), settings_);
  EXPECT_EQ(everyone.result.error_message, "pid is outside the safe range");
  EXPECT_EQ(recorded_args(), std::nullopt) << "refused requests never reach the utility";

  fake("kill", "echo 'kill: (99999) - No such process' >&2; exit 1");
  EXPECT_EQ(execute(command(RemoteActionType::kProcessTerminate, R"({"pid":99999})"), settings_)
                .result.error_message,
            "kill failed: kill: (99999) - No such process\n");
}

TEST_F(ExecuteTest, UtilitiesSeeTheEnvironmentWithoutTheAgentsOwnVariables) {
  support::ScopedEnv env;
  // Set in the test process itself, because the utility's environment is derived from that of its
  // parent. ScopedEnv limits the changes to this test.
  env.set("LARKSPIRE_REGISTRATION_CODE", "one-time-secret");
  env.set("NOTIFY_SOCKET", "@larkspire-test");
  env.set("WATCHDOG_USEC", "1000000");
  env.set("WATCHDOG_PID", "1");
  // This and NOTIFY_SOCKET_LIKE must get through: variables are withheld by their full name, not
  // by a shared beginning.
  env.set("LARKSPIRE_STATE_DIR", "/kept");
  env.set("NOTIFY_SOCKET_LIKE", "kept too");
  const std::string record = "env > " + path("env");
  fake("systemctl", record);
  fake("kill", record);
  for (const char* parameters : {R"({"service_name":"nginx.service"})", R"({"pid":1234})"}) {
    // Both fakes write to the same file, so the recording of the first pass must go before the
    // second could be judged by it.
    std::filesystem::remove(path("env"));
    // Index 2 is the first letter of the key, after the brace and the quote: s for service_name, p
    // for pid.
    const auto type = parameters[2] == 's' ? RemoteActionType::kServiceRestart
                                           : RemoteActionType::kProcessTerminate;
    const ActionOutcome outcome = execute(command(type, parameters), settings_);
    ASSERT_EQ(outcome.result.status, AgentActionResultStatus::kSucceeded) << parameters;
    const std::string seen = support::read_file(path("env"));
    // A variable can stand on the first line of the env output or on a later one. The search with
    // a leading line break covers later lines, and the rfind at position 0 covers the first.
    for (const char* withheld :
         {"LARKSPIRE_REGISTRATION_CODE=", "NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="}) {
      EXPECT_EQ(seen.find(std::string("\n") + withheld), std::string::npos) << parameters;
      EXPECT_NE(seen.rfind(withheld, 0), 0U) << parameters;
    }
    EXPECT_EQ(seen.find("one-time-secret"), std::string::npos) << parameters;
    EXPECT_NE(seen.find("\nLARKSPIRE_STATE_DIR=/kept\n"), std::string::npos) << parameters;
    EXPECT_NE(seen.find("NOTIFY_SOCKET_LIKE=kept too"), std::string::npos) << parameters;
  }
}

TEST(ExecuteKillTest, TermReachesAProcessTheTestStarted) {
  support::AgentProcess sleeper("/bin/sleep", {"30"}, {});
  const std::string parameters = R"({"pid":)" + std::to_string(sleeper.pid()) + "}";
  // The production utility paths.
  const ActionOutcome outcome =
      execute(command(RemoteActionType::kProcessTerminate, parameters.c_str()));
  EXPECT_EQ(outcome.result.status, AgentActionResultStatus::kSucceeded)
      << outcome.result.error_message.value_or("");
  // Waiting proves that the default signal arrived, and it also collects the child. Until that
  // happens the pid would still exist as a zombie and the second kill could succeed.
  const support::AgentExit exit = sleeper.wait(5s);
  EXPECT_EQ(exit.signal, SIGTERM);

  // Now gone: the real utility's complaint becomes the message.
  const ActionOutcome again =
      execute(command(RemoteActionType::kProcessTerminate, parameters.c_str()));
  EXPECT_EQ(again.result.status, AgentActionResultStatus::kFailed);
  // Only the prefix is compared, since the wording after it comes from the installed kill utility.
  EXPECT_EQ(again.result.error_message->rfind("kill failed: ", 0), 0U);
}

}  // namespace
}  // namespace larkspire::actions
