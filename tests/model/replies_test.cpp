// Backend replies read through the envelope.
#include <gtest/gtest.h>

#include "model/api_response.h"
#include "model/configuration.h"
#include "model/ingestion.h"
#include "model/registration.h"
#include "model/remote_action.h"
#include "support/result_matchers.h"

namespace larkspire::model {
namespace {

using support::IsOk;

constexpr const char* kDevice = "0b7f6a52-3c1e-4d2a-9f0e-5a6b7c8d9e0f";

// Gives the decoder's message when the read fails and an empty string when it succeeds, so a body
// that wrongly decodes fails the comparison with the expected message.
template <class T>
std::string error_of(std::string_view body) {
  auto result = read_enveloped<T>(body);
  return result ? "" : result.error().message();
}

// Unknown members sit at three levels here: `meta` and `trace` beside `data`, `extra` inside it
// and `since` inside a module. None of them may cause an error or shift a decoded value.
TEST(RepliesTest, RegistrationResultWithExtrasAnywhereDecodes) {
  const std::string body = std::string(R"({"meta":{"v":2},"data":{"device_id":")") + kDevice +
                           R"(","agent_token":"tok","extra":[1],"modules":[
      {"key":"system.cpu","is_enabled":true,"since":"x"},{"key":"storage.smart","is_enabled":false}]},
      "trace":null})";
  auto result = read_enveloped<RegistrationResult>(body);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->device_id.to_string(), kDevice);
  EXPECT_EQ(result->agent_token, "tok");
  // Compared as a vector, so the modules must keep the order of the reply, disabled ones included.
  EXPECT_EQ(result->modules,
            (std::vector<DeviceModule>{{"system.cpu", true}, {"storage.smart", false}}));
}

TEST(RepliesTest, ReadErrorsCarryTheDecoderMessage) {
  // A valid `device_id` member without braces or comma. Cases built on it get past that member, so
  // the error comes from the part they vary.
  const std::string device = std::string(R"("device_id":")") + kDevice + "\"";
  // Cut-off text, a missing member, null, trailing text and a repeated member each have a message
  // of their own. The last case shows the UUID parser's message passed through: "not-a-uuid" has
  // 10 characters, hence "invalid length 10".
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {R"({"data":{)", "EOF while parsing an object"},
      {R"({"dat":{}})", "missing field `data`"},
      {R"({"data":null})", "invalid type: null, expected struct RegistrationResult"},
      {R"({"data":{}} x)", "trailing characters"},
      {"{\"data\":{" + device + R"(,"agent_token":"t"}})", "missing field `modules`"},
      {"{\"data\":{" + device + R"(,"agent_token":"t","modules":null}})",
       "invalid type: null, expected a sequence"},
      {"{\"data\":{" + device + R"(,"agent_token":"t","modules":[{"key":"k"}]}})",
       "missing field `is_enabled`"},
      {"{\"data\":{" + device + R"(,"agent_token":"t","agent_token":"u","modules":[]}})",
       "duplicate field `agent_token`"},
      {R"({"data":{"device_id":"not-a-uuid","agent_token":"t","modules":[]}})",
       "UUID parsing failed: invalid UUID: invalid length 10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<RegistrationResult>(c.body), c.message) << c.body;
  }
  // An empty array is a valid value for `modules`, unlike the missing member and the null refused
  // above.
  auto empty = read_enveloped<RegistrationResult>("{\"data\":{" + device +
                                                  R"(,"agent_token":"t","modules":[]}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->modules.empty());
}

// A later false does not take back an earlier true: `system.memory` is listed as true, then false,
// and stays in the set. `system.cpu` is enabled twice and appears once, while `gpu` is only ever
// false and is left out.
TEST(RepliesTest, EnabledModulesIsTheSetOfKeysEverEnabled) {
  auto config = read_enveloped<AgentConfiguration>(R"({"data":{"modules":[
      {"key":"system.memory","is_enabled":true},{"key":"gpu","is_enabled":false},
      {"key":"system.cpu","is_enabled":true},{"key":"system.memory","is_enabled":false},
      {"key":"system.cpu","is_enabled":true}]}})");
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->enabled_modules(), (std::set<std::string>{"system.cpu", "system.memory"}));
  // Numbers are not converted to booleans, so 1 is an error and does not count as true.
  EXPECT_EQ(error_of<AgentConfiguration>(R"({"data":{"modules":[{"key":"a","is_enabled":1}]}})"),
            "invalid type: integer `1`, expected a boolean");
}

TEST(RepliesTest, AcknowledgementsDecode) {
  auto ingestion = read_enveloped<IngestionAccepted>(std::string(R"({"data":{"batch_id":")") +
                                                     kDevice + R"(","duplicate":true}})");
  ASSERT_THAT(ingestion, IsOk());
  EXPECT_EQ(ingestion->batch_id.to_string(), kDevice);
  EXPECT_TRUE(ingestion->duplicate);
  // `duplicate` has no default: leaving it out is an error and is not read as false.
  EXPECT_EQ(error_of<IngestionAccepted>(std::string(R"({"data":{"batch_id":")") + kDevice + "\"}}"),
            "missing field `duplicate`");

  // Here `duplicate` comes before the id, the reverse of the body above, so decoding must not
  // depend on member order.
  auto accepted = read_enveloped<AgentActionAccepted>(
      std::string(R"({"data":{"duplicate":false,"action_id":")") + kDevice + "\"}}");
  ASSERT_THAT(accepted, IsOk());
  EXPECT_EQ(accepted->action_id.to_string(), kDevice);
  EXPECT_FALSE(accepted->duplicate);
}

TEST(RepliesTest, RemoteActionBatchReadsOffsetsAndAnyUuidForm) {
  const std::string action = R"({"action_id":"11111111-2222-4333-8444-555555555555",
      "nonce":"%s","payload":"cGF5","signature":"c2ln"})";
  std::string actions;
  // Three spellings of one UUID: lower case, upper case and in braces. Each is put in place of the
  // "%s" of its own copy of the action.
  for (const char* nonce :
       {"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
        "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}"}) {
    std::string one = action;
    one.replace(one.find("%s"), 2, nonce);
    actions += (actions.empty() ? "" : ",") + one;
  }
  // Both texts name the same instant: 14:30 at +02:00 is 12:30 UTC, and the second form has a
  // space where the first has a T. That is why one expected string serves both rounds.
  for (const char* server_time : {"2026-03-01T14:30:00+02:00", "2026-03-01 12:30:00Z"}) {
    const std::string body = std::string(R"({"data":{"server_time":")") + server_time +
                             R"(","signing_key_id":"k1","signing_public_key":"pub","actions":[)" +
                             actions + "]}}";
    auto batch = read_enveloped<AgentRemoteActionBatch>(body);
    ASSERT_THAT(batch, IsOk());
    EXPECT_EQ(base::format_rfc3339(batch->server_time), "2026-03-01T12:30:00Z");
    EXPECT_EQ(batch->signing_key_id, "k1");
    EXPECT_EQ(batch->signing_public_key, "pub");
    ASSERT_EQ(batch->actions.size(), 3U);
    for (const SignedRemoteAction& a : batch->actions) {
      // This shows only that the three nonces are equal; the check after the loop pins them to the
      // lower-case, hyphenated form.
      EXPECT_EQ(a.nonce, batch->actions[0].nonce);
      // The payload and signature stay as the text that was received; reading the batch does not
      // decode them.
      EXPECT_EQ(a.payload, "cGF5");
      EXPECT_EQ(a.signature, "c2ln");
    }
    EXPECT_EQ(batch->actions[0].nonce.to_string(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  }
  EXPECT_EQ(error_of<AgentRemoteActionBatch>(
                R"({"data":{"server_time":"2026-03-01T12:30:00Z","signing_key_id":"k",
                "signing_public_key":"p"}})"),
            "missing field `actions`");
}

}  // namespace
}  // namespace larkspire::model
