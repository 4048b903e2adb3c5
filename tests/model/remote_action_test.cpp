/*
 * Checks the JSON forms of a remote action: commands are read, results are both written and read,
 * and the started notice is written. Command texts come from one valid template with at most one
 * member changed, so a refusal has a single cause and its message can be checked. Results are
 * written alone and inside a larger indented document, and one is read back from there to show
 * that nothing is lost.
 */
#include "model/remote_action.h"

#include <gtest/gtest.h>

#include "base/json_parser.h"
#include "base/utf8.h"
#include "support/free_form_values.h"
#include "support/result_matchers.h"

namespace larkspire::model {
namespace {

using support::FailsWith;
using support::IsOk;

// Follows "unknown variant `x`, " in the refusal messages, so both the names and their order are
// part of what is checked.
constexpr const char* kTypeVariants =
    "expected one of `diagnostics.collect`, `configuration.refresh`, `service.restart`, "
    "`process.terminate`, `agent.restart`";

// The parse result is dereferenced unchecked, so pass only text known to be a valid UUID.
base::Uuid uuid(const char* text) { return *base::Uuid::parse(text); }

// A valid command with one member replaced ("name":value) or removed (value nullptr).
std::string command(const std::string& name = "", const char* value = nullptr) {
  // The default name "" matches no member, so command() returns the template whole.
  const std::pair<const char*, const char*> members[] = {
      {"protocol_version", "1"},
      {"action_id", "\"11111111-2222-4333-8444-555555555555\""},
      {"nonce", "\"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\""},
      {"device_id", "\"0b7f6a52-3c1e-4d2a-9f0e-5a6b7c8d9e0f\""},
      {"action_type", "\"service.restart\""},
      {"parameters", "{\"service\":\"nginx.service\"}"},
      {"issued_at", "\"2026-03-01T12:00:00Z\""},
      {"expires_at", "\"2026-03-01T12:05:00.250Z\""},
  };
  std::string out = "{";
  for (const auto& [member, text] : members) {
    // The value is pasted in as raw JSON, so a string must bring its own quotes. This lets a case
    // choose the exact spelling of a number, such as 1e0 instead of 1.
    const char* written = member == name ? value : text;
    if (written == nullptr) {
      continue;
    }
    // A size above 1 means that a member already follows the opening brace. Testing this instead
    // of the position keeps the commas right even if the first member is the one removed.
    out += (out.size() > 1 ? "," : "") + std::string("\"") + member + "\":" + written;
  }
  return out + "}";
}

TEST(RemoteActionTest, CommandReadsEveryMember) {
  auto cmd = read_remote_action_command(command());
  ASSERT_THAT(cmd, IsOk());
  EXPECT_EQ(cmd->protocol_version, 1);
  EXPECT_EQ(cmd->action_id, uuid("11111111-2222-4333-8444-555555555555"));
  EXPECT_EQ(cmd->nonce, uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  EXPECT_EQ(cmd->device_id, uuid("0b7f6a52-3c1e-4d2a-9f0e-5a6b7c8d9e0f"));
  EXPECT_EQ(cmd->action_type, RemoteActionType::kServiceRestart);
  EXPECT_EQ(cmd->parameters, base::FreeForm::object({{"service", "nginx.service"}}));
  // The fraction is printed only when there is one: a whole second ends in 00Z, while .250 keeps
  // its three digits.
  EXPECT_EQ(base::format_rfc3339(cmd->issued_at), "2026-03-01T12:00:00Z");
  EXPECT_EQ(base::format_rfc3339(cmd->expires_at), "2026-03-01T12:05:00.250Z");

  // A null here is a valid value and is kept as null. Leaving parameters out is an error, as the
  // refusal cases show.
  auto null_parameters = read_remote_action_command(command("parameters", "null"));
  ASSERT_THAT(null_parameters, IsOk());
  EXPECT_TRUE(null_parameters->parameters.is_null());

  // Only the first row names std::pair, which fixes the element type for the plain braces after
  // it. Each name is checked in both directions, from text to type and back.
  for (const auto& [text, type] :
       {std::pair{"diagnostics.collect", RemoteActionType::kDiagnosticsCollect},
        {"configuration.refresh", RemoteActionType::kConfigurationRefresh},
        {"service.restart", RemoteActionType::kServiceRestart},
        {"process.terminate", RemoteActionType::kProcessTerminate},
        {"agent.restart", RemoteActionType::kAgentRestart}}) {
    auto parsed = read_remote_action_command(
        command("action_type", ("\"" + std::string(text) + "\"").c_str()));
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->action_type, type);
    EXPECT_EQ(to_string(type), text);
  }
}

TEST(RemoteActionTest, CommandRefusesBadMembers) {
  // A null value pointer removes the member, unlike the text "null", which writes a JSON null. For
  // protocol_version, 256 and -1 are integers outside 0 to 255 and are refused by value, while 1.0
  // and 1e0 are floating point and refused by type, although both equal 1. Both are reported as
  // `1.0`, so the message shows the parsed number and not its spelling.
  const struct {
    const char* name;
    const char* value;
    std::string message;
  } cases[] = {
      {"action_type", "\"service.stop\"",
       std::string("unknown variant `service.stop`, ") + kTypeVariants},
      {"action_type", "\"Service.Restart\"",
       std::string("unknown variant `Service.Restart`, ") + kTypeVariants},
      {"action_type", "\"\"", std::string("unknown variant ``, ") + kTypeVariants},
      {"action_type", "3", "invalid type: integer `3`, expected enum RemoteActionType"},
      {"parameters", nullptr, "missing field `parameters`"},
      {"protocol_version", "1.0", "invalid type: floating point `1.0`, expected u8"},
      {"protocol_version", "1e0", "invalid type: floating point `1.0`, expected u8"},
      {"protocol_version", "256", "invalid value: integer `256`, expected u8"},
      {"protocol_version", "-1", "invalid value: integer `-1`, expected u8"},
      {"protocol_version", "null", "invalid type: null, expected u8"},
      {"issued_at", "null",
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {"nonce", nullptr, "missing field `nonce`"},
  };
  for (const auto& c : cases) {
    auto cmd = read_remote_action_command(command(c.name, c.value));
    EXPECT_THAT(cmd, FailsWith(c.message)) << c.name << "=" << (c.value ? c.value : "(missing)");
  }
  // The command itself is complete and valid; a single character after the closing brace is enough
  // to refuse the text.
  EXPECT_EQ(read_remote_action_command(command() + "x").error().message(), "trailing characters");
}

TEST(RemoteActionTest, ResultIsWrittenInMemberOrderWithOptionalFormsOmitted) {
  AgentActionResult result;
  result.nonce = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  result.status = AgentActionResultStatus::kSucceeded;
  // An unset result is still written, as null, whereas unset error members are left out
  // altogether.
  EXPECT_EQ(
      write_json(result),
      R"({"nonce":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","status":"succeeded","result":null})");

  result.status = AgentActionResultStatus::kRejected;
  result.result = base::FreeForm::object();
  result.result.set("b", 1);
  // Members are set as b then a, and z then y, but come out sorted by name at both levels. The
  // whole number 42.0 keeps its decimal part, so it still reads as floating point.
  result.result.set("a", base::FreeForm::object({{"z", 0.5}, {"y", 42.0}}));
  result.error_code = "COMMAND_VERIFICATION_FAILED";
  result.error_message = "bad \"sig\"";
  EXPECT_EQ(write_json(result),
            R"({"nonce":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","status":"rejected",)"
            R"("result":{"a":{"y":42.0,"z":0.5},"b":1},)"
            R"("error_code":"COMMAND_VERIFICATION_FAILED","error_message":"bad \"sig\""})");

  // Clearing the code must remove the key too, not leave it behind with a null.
  result.error_code.reset();
  EXPECT_EQ(write_json(result).find("error_code"), std::string::npos);
}

TEST(RemoteActionTest, ResultWritesIndentedInsideALargerDocument) {
  AgentActionResult result;
  result.nonce = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  result.status = AgentActionResultStatus::kFailed;
  result.result = base::FreeForm::object({{"exit_code", 3}, {"lines", base::FreeForm::array()}});
  result.error_message = "exit status 3";
  std::string out;
  // The result is written through a writer that is already two levels deep, so its members must
  // take their indentation from there: six spaces, with the nested object's members at eight. The
  // empty array stays on one line, and the unset error_code leaves no blank line or stray comma.
  base::JsonWriter w(out, base::JsonWriter::Layout::kIndented);
  w.begin_object();
  w.key("receipts");
  w.begin_array();
  // This overload adds one value to the open array. The caller closes the array and then the
  // object, in the reverse order of opening.
  write_json(w, result);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"receipts\": [\n"
            "    {\n"
            "      \"nonce\": \"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\",\n"
            "      \"status\": \"failed\",\n"
            "      \"result\": {\n"
            "        \"exit_code\": 3,\n"
            "        \"lines\": []\n"
            "      },\n"
            "      \"error_message\": \"exit status 3\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Read back from the document as the identity file reader does.
  auto document = base::parse_json(out);
  ASSERT_TRUE(document);
  AgentActionResult back;
  // receipts is the first member of the document and the result its first item. Reading starts
  // from that parsed value, with no need to cut the text out.
  ASSERT_TRUE(read_into(document->members()[0].value.items()[0], back));
  // Whole equality also covers what was not written: error_code has to come back unset.
  EXPECT_EQ(back, result);
}

TEST(RemoteActionTest, ResultReaderTakesOnlyLowerCaseStatusesAndDefaultsResult) {
  const std::string nonce = R"("nonce":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")";
  // The return type is spelled out because `return out` alone would make it a plain
  // AgentActionResult, with no room for the errors that the cases below expect.
  auto read = [](const std::string& text) -> base::Result<AgentActionResult> {
    const base::JsonValue value = LK_TRY(base::parse_json(text));
    AgentActionResult out;
    LK_TRY(read_into(value, out));
    return out;
  };
  // The third value is the debug name, which differs from the JSON text only in its capital
  // letter. The reader must not accept that form, and the first refusal case below checks this
  // with Succeeded.
  for (const auto& [text, status, name] :
       {std::tuple{"succeeded", AgentActionResultStatus::kSucceeded, "Succeeded"},
        {"failed", AgentActionResultStatus::kFailed, "Failed"},
        {"rejected", AgentActionResultStatus::kRejected, "Rejected"}}) {
    auto r = read("{" + nonce + ",\"status\":\"" + text + "\"}");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->status, status);
    // No result member was given, so this is the default, the same null that an explicit
    // "result":null yields.
    EXPECT_TRUE(r->result.is_null());
    EXPECT_FALSE(r->error_code);
    EXPECT_EQ(debug_name(status), name);
  }
  // A null status is refused as the wrong type and an absent one as a missing field, so the two
  // mistakes can be told apart.
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {"{" + nonce + R"(,"status":"Succeeded"})",
       "unknown variant `Succeeded`, expected one of `succeeded`, `failed`, `rejected`"},
      {"{" + nonce + R"(,"status":null})",
       "invalid type: null, expected enum AgentActionResultStatus"},
      {"{" + nonce + "}", "missing field `status`"},
      {"{" + nonce + R"(,"status":"failed","error_code":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read(c.body);
    EXPECT_THAT(r, FailsWith(c.message)) << c.body;
  }
  // For the optional members null means the same as absent, so error_code ends up unset here,
  // although a number in its place is refused above.
  auto nulls = read("{" + nonce +
                    R"(,"status":"failed","result":null,"error_code":null,)"
                    R"("error_message":"m"})");
  ASSERT_THAT(nulls, IsOk());
  EXPECT_FALSE(nulls->error_code);
  EXPECT_EQ(nulls->error_message, "m");
}

TEST(RemoteActionTest, StartedIsTheNonceAlone) {
  // The UUID is given in capitals and braces but written in lower case without them, so the output
  // does not depend on how the nonce was spelled.
  EXPECT_EQ(write_json(AgentActionStarted{uuid("{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}")}),
            R"({"nonce":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})");
}

}  // namespace
}  // namespace larkspire::model
