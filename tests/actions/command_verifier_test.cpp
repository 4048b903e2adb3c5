/*
 * Tests CommandVerifier by signing payloads with fixed-seed keys and comparing the outermost error
 * message, or its absence, with the expected one. A CommandDraft supplies the payload text,
 * envelope_of() signs and wraps it, and outcome() verifies it at the fixed time kNow, so no result
 * depends on the real clock. Cases that break several things at once pin down which check answers
 * first. The later tests pass unusual keys and signatures to the verifier, ending with vectors
 * read from a JSON file.
 */
#include "actions/command_verifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "support/build_paths.h"
#include "support/free_form_values.h"
#include "support/remote_action_script.h"
#include "support/result_matchers.h"

namespace larkspire::actions {
namespace {

using support::FailsWith;
using support::IsOk;
using namespace std::chrono_literals;
using support::CommandDraft;
using support::Ed25519Signer;

constexpr const char* kDevice = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr const char* kOtherDevice = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b01";

base::Timestamp at(const char* text) { return base::parse_rfc3339(text).value(); }
// The fraction runs down to nanoseconds, so precision lost on the way through the payload text
// would show in the exact time comparisons below.
const base::Timestamp kNow = at("2026-12-15T12:00:00.123456789Z");

std::string b64(std::string_view text) {
  return base::base64url_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Two digits make one byte: "0aff" gives 0x0a and 0xff. Testing i + 1 against the size keeps an
// empty string from wrapping around, and drops an odd last digit.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The signature covers the payload's raw text, not its base64url form. Both ids are taken from the
// draft, so envelope and payload agree until a test changes one of them afterwards.
model::SignedRemoteAction envelope_of(const CommandDraft& draft, const Ed25519Signer& signer) {
  const std::string payload = draft.payload();
  return {.action_id = base::Uuid::parse(draft.action_id).value(),
          .nonce = base::Uuid::parse(draft.nonce).value(),
          .payload = b64(payload),
          .signature = signer.sign_text(payload)};
}

// Issued ten minutes before kNow, valid for half an hour.
CommandDraft valid_draft() {
  CommandDraft draft;
  draft.issued_at = kNow - 10min;
  draft.expires_at = kNow + 20min;
  return draft;
}

// The outermost message, or nothing when the command verifies.
std::optional<std::string> outcome(const CommandVerifier& verifier,
                                   const model::SignedRemoteAction& envelope,
                                   const char* device = kDevice) {
  auto command = verifier.verify(envelope, base::Uuid::parse(device).value(), kNow);
  if (command) return std::nullopt;
  return command.error().message();
}

// GoogleTest builds a new fixture for each test. The signer must be declared before the verifier,
// whose initialiser asks it for the public key, as members are initialised in declaration order.
class CommandVerifierTest : public ::testing::Test {
 protected:
  Ed25519Signer signer_ = Ed25519Signer::with_seed_byte(7);
  CommandVerifier verifier_ = CommandVerifier::create(signer_.public_key_text()).value();
};

// Changes the action type and gives it parameters, so that the comparison covers a nested object
// as well as the plain fields. The ids are compared as text, so they must also print as the draft
// spells them.
TEST_F(CommandVerifierTest, ValidCommandIsReturnedAsSigned) {
  CommandDraft draft = valid_draft();
  draft.action_type = "process.terminate";
  draft.parameters = R"({"pid":1234,"signal":"KILL"})";
  auto command =
      verifier_.verify(envelope_of(draft, signer_), base::Uuid::parse(kDevice).value(), kNow);
  ASSERT_THAT(command, IsOk());
  EXPECT_EQ(command->protocol_version, 1);
  EXPECT_EQ(command->action_id.to_string(), draft.action_id);
  EXPECT_EQ(command->nonce.to_string(), draft.nonce);
  EXPECT_EQ(command->action_type, model::RemoteActionType::kProcessTerminate);
  EXPECT_EQ(command->parameters, support::free_form(draft.parameters));
  EXPECT_EQ(command->issued_at, draft.issued_at);
  EXPECT_EQ(command->expires_at, draft.expires_at);
}

// Each row breaks one thing (or two, where the order of the checks decides the message).
TEST_F(CommandVerifierTest, ChecksFailInTheirOrderWithTheirMessages) {
  // A well-formed key that the verifier does not hold: its signatures decode and have the right
  // length, and fail only at verification.
  const Ed25519Signer other_signer = Ed25519Signer::with_seed_byte(42);
  // `build` is a function, so an envelope is made only when its row runs; an empty `message` means
  // that the command must verify.
  struct Case {
    const char* name;
    std::function<model::SignedRemoteAction()> build;
    const char* device;
    std::optional<std::string> message;
  };
  // Changes the draft before it is signed, so the signature stays good and the row fails at a
  // later check. `change` is copied because it is a parameter that is gone by the time the
  // returned function runs.
  const auto with = [&](auto change) {
    return [&, change] {
      CommandDraft draft = valid_draft();
      change(draft);
      return envelope_of(draft, signer_);
    };
  };
  // Puts in both texts as given, without signing again, for rows that break the encoding or sign
  // other bytes. The strings are copied into the function for the same lifetime reason as above.
  const auto raw = [&](std::string payload, std::string signature) {
    return [&, payload, signature] {
      model::SignedRemoteAction e = envelope_of(valid_draft(), signer_);
      e.payload = payload;
      e.signature = signature;
      return e;
    };
  };
  const std::string good_payload = valid_draft().payload();
  const std::string good_signature = signer_.sign_text(good_payload);
  // The rows follow the order of the checks: payload encoding, signature encoding and length,
  // signature, payload content, protocol, identity, device, expiry, issue time, window. A 64-byte
  // signature takes 86 base64url characters, so its first 84 decode to 63 bytes. Protocols 256 and
  // 1.5 already fail while the payload is read, whereas 2 is read and then refused as unsupported.
  const std::vector<Case> cases = {
      {"payload padded", raw(b64(good_payload) + "=", good_signature), kDevice,
       "remote-action payload is not valid base64url"},
      {"payload foreign character", raw("e30+", good_signature), kDevice,
       "remote-action payload is not valid base64url"},
      {"payload bad, signature bad too", raw("e30+", "a="), kDevice,
       "remote-action payload is not valid base64url"},
      {"signature padded", raw(b64(good_payload), good_signature + "="), kDevice,
       "remote-action signature is not valid base64url"},
      {"signature of 63 bytes", raw(b64(good_payload), good_signature.substr(0, 84)), kDevice,
       "remote-action signature has an invalid length"},
      {"signature empty", raw(b64(good_payload), ""), kDevice,
       "remote-action signature has an invalid length"},
      {"signed by another key", raw(b64(good_payload), other_signer.sign_text(good_payload)),
       kDevice, "remote-action signature verification failed"},
      {"signature over the base64url text",
       raw(b64(good_payload), signer_.sign_text(b64(good_payload))), kDevice,
       "remote-action signature verification failed"},
      {"not JSON, wrong signature", raw(b64("not json"), signer_.sign_text("other")), kDevice,
       "remote-action signature verification failed"},
      {"not JSON, signed", raw(b64("not json"), signer_.sign_text("not json")), kDevice,
       "signed remote-action payload is invalid"},
      {"trailing text", raw(b64(good_payload + " x"), signer_.sign_text(good_payload + " x")),
       kDevice, "signed remote-action payload is invalid"},
      {"surrounding whitespace",
       raw(b64(" " + good_payload + "\n"), signer_.sign_text(" " + good_payload + "\n")), kDevice,
       std::nullopt},
      {"protocol 256", with([](CommandDraft& s) { s.protocol_version = "256"; }), kDevice,
       "signed remote-action payload is invalid"},
      {"protocol 1.5", with([](CommandDraft& s) { s.protocol_version = "1.5"; }), kDevice,
       "signed remote-action payload is invalid"},
      {"unknown action type", with([](CommandDraft& s) { s.action_type = "shell.run"; }), kDevice,
       "signed remote-action payload is invalid"},
      {"action type in other case",
       with([](CommandDraft& s) { s.action_type = "Diagnostics.Collect"; }), kDevice,
       "signed remote-action payload is invalid"},
      {"protocol 2", with([](CommandDraft& s) { s.protocol_version = "2"; }), kDevice,
       "unsupported remote-action protocol"},
      {"protocol 2 for another device, expired", with([](CommandDraft& s) {
         // Three faults at once: the protocol is judged before the device and the expiry.
         s.protocol_version = "2";
         s.device_id = kOtherDevice;
         s.expires_at = kNow - 1s;
       }),
       kDevice, "unsupported remote-action protocol"},
      {"envelope nonce differs",
       [&] {
         // Changed after signing, so the signature still verifies and only the comparison of
         // envelope and payload can refuse it.
         model::SignedRemoteAction e = envelope_of(valid_draft(), signer_);
         e.nonce = base::Uuid::parse(kOtherDevice).value();
         return e;
       },
       kDevice, "signed remote-action identity does not match its envelope"},
      {"envelope action id differs",
       [&] {
         // Needs a row of its own: a verifier that compared only the nonce would pass the row
         // above.
         model::SignedRemoteAction e = envelope_of(valid_draft(), signer_);
         e.action_id = base::Uuid::parse(kOtherDevice).value();
         return e;
       },
       kDevice, "signed remote-action identity does not match its envelope"},
      {"another device", with([](CommandDraft&) {}), kOtherDevice,
       "remote action targets a different device"},
      {"another device, also expired", with([](CommandDraft& s) { s.expires_at = kNow - 1h; }),
       kOtherDevice, "remote action targets a different device"},
      {"expired, also far in the future and too long", with([](CommandDraft& s) {
         // An expires_at equal to now already counts as expired. It also lies two hours before
         // issued_at, yet the expiry check answers first.
         s.issued_at = kNow + 2h;
         s.expires_at = kNow;
       }),
       kDevice, "remote action has expired"},
      {"issued far ahead, window also too long", with([](CommandDraft& s) {
         // Two minutes ahead exceeds the 60 s allowance, and the window of 4 h 58 min exceeds 3600
         // s; the issue time is checked first.
         s.issued_at = kNow + 2min;
         s.expires_at = kNow + 5h;
       }),
       kDevice, "remote action was issued too far in the future"},
      {"issued two days ago, expiring in a minute", with([](CommandDraft& s) {
         // Neither expired nor issued in the future, so only the window of 48 h and 1 min is left
         // to refuse it. This is what keeps an old command from being accepted late in a long
         // window.
         s.issued_at = kNow - 48h;
         s.expires_at = kNow + 1min;
       }),
       kDevice, "remote-action validity window is invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(verifier_, c.build(), c.device), c.message) << c.name;
  }
}

// Times compared to the nanosecond; the table's first column is the case, then issued_at and
// expires_at relative to now, then whether it verifies or the message.
TEST_F(CommandVerifierTest, TimeBoundariesHoldToTheNanosecond) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* name;
    nanoseconds issued;
    nanoseconds expires;
    std::optional<std::string> message;
  };
  // The limits these rows pin down: expires_at must be later than now, issued_at may be at most 60
  // s ahead, and the window must be above zero and at most 3600 s. The shortest windows are placed
  // ahead of now so that the earlier checks pass. With issued at 50 s and expires at 30 s, for
  // example, both times are acceptable by themselves and only the window of -20 s is wrong.
  const std::vector<Case> cases = {
      {"expires exactly now", -10min, 0ns, "remote action has expired"},
      {"expires one nanosecond later", -10min, 1ns, std::nullopt},
      {"issued exactly 60 s ahead", 60s, 60s + 10min, std::nullopt},
      {"issued 60 s and 1 ns ahead", 60s + 1ns, 60s + 10min,
       "remote action was issued too far in the future"},
      {"window exactly 3600 s", -30min, 30min, std::nullopt},
      {"window 3600 s and 1 ns", -30min - 1ns, 30min, "remote-action validity window is invalid"},
      {"window 1 ns", 30s - 1ns, 30s, std::nullopt},
      {"window zero", 30s, 30s, "remote-action validity window is invalid"},
      {"window negative", 50s, 30s, "remote-action validity window is invalid"},
  };
  for (const Case& c : cases) {
    CommandDraft draft;
    draft.issued_at = kNow + c.issued;
    draft.expires_at = kNow + c.expires;
    EXPECT_EQ(outcome(verifier_, envelope_of(draft, signer_)), c.message) << c.name;
  }
}

TEST_F(CommandVerifierTest, ExtremeTimesAreRefusedWithoutOverflow) {
  CommandDraft draft;
  // Far apart: their difference does not fit 64 bits of nanoseconds.
  draft.issued_at = at("1678-01-01T00:00:00Z");
  draft.expires_at = at("2262-01-01T00:00:00Z");
  // 1678 is past and 2262 is after kNow, so the expiry and issue-time checks pass and the window
  // check has to cope with 584 years. That is about 1.84e19 ns, while a signed 64-bit count ends
  // near 9.22e18.
  EXPECT_EQ(outcome(verifier_, envelope_of(draft, signer_)),
            "remote-action validity window is invalid");

  // A clock so late that now + 60 s is not representable.
  draft.issued_at = base::Timestamp::max() - 5min;
  draft.expires_at = base::Timestamp::max();
  // By this clock the command was issued four and a half minutes ago and has 30 s left, so its own
  // times are not at fault. It is refused because the limit of now + 60 s cannot be formed: the
  // verifier must refuse there, not wrap around.
  const auto late =
      verifier_.verify(envelope_of(draft, signer_), base::Uuid::parse(kDevice).value(),
                       base::Timestamp::max() - 30s);
  EXPECT_THAT(late, FailsWith("remote action was issued too far in the future"));
}

// Covers what create() decides by itself, in three stages: the base64url text, the length, and
// whether the bytes encode a curve point.
TEST(CommandVerifierKeyTest, KeysAreDecodedStrictlyAndCheckedAsPoints) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> message;
  };
  const std::string zeros(43, 'A');  // 32 zero bytes: a point of small order
  // Unpadded, 42, 43 and 44 characters decode to 31, 32 and 33 bytes, which gives the length rows.
  // The padded key also has 44 characters but fails earlier, as "=" is not accepted in the text. A
  // small-order point passes here because refusing it is left to verify().
  const std::vector<Case> cases = {
      {"valid key", Ed25519Signer::with_seed_byte(7).public_key_text(), std::nullopt},
      {"small-order point", zeros, std::nullopt},
      {"y = 2 is not on the curve", "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "remote-action public key is invalid"},
      {"y equal to p", "7f_______________________________________38",
       "remote-action public key is invalid"},
      {"y above p", "_________________________________________38",
       "remote-action public key is invalid"},
      {"x = 0 with its sign bit set", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA",
       "remote-action public key is invalid"},
      {"44 characters with padding", zeros + "=",
       "remote-action public key is not valid base64url"},
      {"standard alphabet", Ed25519Signer::with_seed_byte(7).public_key_text().substr(0, 42) + "+",
       "remote-action public key is not valid base64url"},
      {"31 bytes", std::string(42, 'A'), "remote-action public key has an invalid length"},
      {"33 bytes", std::string(44, 'A'), "remote-action public key has an invalid length"},
      {"empty", "", "remote-action public key has an invalid length"},
  };
  for (const Case& c : cases) {
    auto verifier = CommandVerifier::create(c.key);
    EXPECT_EQ(verifier ? std::nullopt : std::optional(verifier.error().message()), c.message)
        << c.name;
  }
  // The loop compares outermost messages only, so the chain behind one of them is examined here.
  const auto padded = CommandVerifier::create(zeros + "=");
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().chain().size(), 2U) << "the decoding error is kept as the cause";
}

TEST(CommandVerifierKeyTest, SmallOrderKeyConstructsButNothingVerifies) {
  // With the identity point as key and R as the identity, S = 0 satisfies the plain equation
  // for every message; strict verification must still refuse it.
  const auto verifier = CommandVerifier::create("AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // Must hold before `*verifier` is used below.
  ASSERT_TRUE(verifier);
  // An Ed25519 signature is R in the first 32 bytes and S in the last 32, both little-endian.
  // Setting byte 0 to 1 encodes y = 1, the identity point, and leaves S at 0.
  std::vector<std::uint8_t> signature(64, 0);
  signature[0] = 1;
  CommandDraft draft = valid_draft();
  // The payload is a valid command, and the signature made here is replaced below, so only the
  // signature check can refuse the envelope.
  model::SignedRemoteAction e = envelope_of(draft, Ed25519Signer::with_seed_byte(7));
  e.signature = base::base64url_encode(signature);
  EXPECT_EQ(outcome(*verifier, e), "remote-action signature verification failed");
}

// The verdict of a conformance vector as the verifier reaches it.
std::string verdict(const std::vector<std::uint8_t>& public_key, const std::string& message_hex,
                    const std::string& signature_hex) {
  auto verifier = CommandVerifier::create(base::base64url_encode(public_key));
  // A refused key is returned as the verdict too, so it shows up in the caller's comparison as an
  // unexpected message.
  if (!verifier) return verifier.error().message();
  const std::vector<std::uint8_t> message = from_hex(message_hex);
  // The ids and the device need only be well formed: the vectors' messages are not commands, so
  // the checks that compare them are not reached.
  model::SignedRemoteAction e{.action_id = base::Uuid::parse(kDevice).value(),
                              .nonce = base::Uuid::parse(kDevice).value(),
                              .payload = base::base64url_encode(message),
                              .signature = base::base64url_encode(from_hex(signature_hex))};
  auto command = verifier->verify(e, base::Uuid::parse(kDevice).value(), kNow);
  return command ? "verified command" : command.error().message();
}

// The vectors' verdicts themselves are the Ed25519 module's tests. Through the verifier: a
// valid row gets past the signature to the payload, which is not a command; an invalid one
// stops at the signature; every row whose signature is not 64 bytes stops at its length.
TEST(CommandVerifierVectorsTest, WycheproofRowsReachTheVerifierAsTheirVerdictsSay) {
  std::ifstream in(support::test_data_dir() + "/ed25519/wycheproof/ed25519_test.json");
  // Stops the test when the data file cannot be opened, before the parser is given a failed
  // stream.
  ASSERT_TRUE(in);
  const auto document = nlohmann::json::parse(in);
  // These flags let one valid and one invalid row of the right length through; the count covers
  // the rows of a wrong length, which are all run.
  bool valid_seen = false;
  bool invalid_seen = false;
  std::size_t wrong_length = 0;
  for (const auto& group : document["testGroups"]) {
    const auto public_key = from_hex(group["publicKey"]["pk"].get<std::string>());
    for (const auto& test : group["tests"]) {
      const std::string signature = test["sig"];
      const bool valid = test["result"] == "valid";
      std::string expected;
      // Two hex digits make a byte, so 128 digits are the right length. This is tested before the
      // row's own verdict because the length check comes before verification, whatever the vector
      // says.
      if (signature.size() / 2 != 64) {
        expected = "remote-action signature has an invalid length";
        ++wrong_length;
      } else if (valid && !valid_seen) {
        expected = "signed remote-action payload is invalid";
        valid_seen = true;
      } else if (!valid && !invalid_seen) {
        expected = "remote-action signature verification failed";
        invalid_seen = true;
      } else {
        // A row of a kind already seen would only repeat the same path through the verifier.
        continue;
      }
      EXPECT_EQ(verdict(public_key, test["msg"], signature), expected)
          << "tcId " << test["tcId"] << " " << test["comment"];
    }
  }
  // Without this a data file lacking either kind would let the test pass with that path untried.
  EXPECT_TRUE(valid_seen && invalid_seen);
  // Pins the number of such rows in the data file, so the figure must be updated if a replaced
  // file holds more or fewer.
  EXPECT_EQ(wrong_length, 12U);
}

}  // namespace
}  // namespace larkspire::actions
