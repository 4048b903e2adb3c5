/*
 * Drives process_remote_actions against a scripted backend and checks the calls it makes, the
 * receipts it keeps and the follow-up it returns. A poll fetches signed envelopes, settles whether
 * the signing key is trusted and saves the state before it touches an action. An accepted action
 * is acknowledged as started, run, recorded and then reported; a refused one is recorded and
 * reported without a start. A nonce that already has a receipt is answered from that receipt.
 * Tests must script the poll reply and the action's endpoints before they call poll, and state_,
 * store_ and the request list carry over between polls of one test.
 */
#include "agent/remote_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/agent_job_test.h"
#include "support/remote_action_script.h"
#include "support/result_matchers.h"

namespace larkspire::agent {
namespace {

using actions::ActionFollowUp;
using support::CommandDraft;
using support::FailsWith;
using support::LoggedEvent;
using support::ScriptedResponse;
using namespace std::chrono_literals;

constexpr const char* kPoll = "/api/v1/agent/remote-actions";
constexpr const char* kKeyId = "command-key-1";

// Three actions with their own identifiers.
CommandDraft draft(int n, const char* type = "diagnostics.collect", const char* parameters = "{}") {
  // valid_now gives a command that passes verification as it stands; tests then spoil a single
  // field to get a refusal.
  CommandDraft s = CommandDraft::valid_now(type, parameters);
  // The digit completes the last group of the UUID, so n must be from 0 to 9; 10 would make the
  // text one character too long. The same n gives the same action id and nonce again, which the
  // replay tests rely on.
  s.action_id = "3f2a4c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5" + std::to_string(n);
  s.nonce = "9e8d7c6b-5a49-4837-a625-140312f0e1d" + std::to_string(n);
  return s;
}

// A registered agent with the default configuration, and the backend's signing key.
class RemoteActionsTest : public support::AgentJobTest {
 protected:
  RemoteActionsTest()
      : config_(
            config::AgentConfig::from_lookup([](const char*) { return std::nullopt; }).value()) {
    // Actions 1 to 3 have their endpoints scripted here. A test that uses another number calls
    // accept_action itself before it polls.
    for (int n = 1; n <= 3; ++n) support::accept_action(backend_, draft(n).action_id);
  }

  // Queues one reply for one poll, so a test that polls twice calls this twice. The reply carries
  // the public key of signer_, which matches envelopes signed with it.
  void poll_returns(const std::vector<std::string>& envelopes) {
    backend_.enqueue(
        "GET", kPoll,
        ScriptedResponse(200, support::poll_reply(kKeyId, signer_.public_key_text(), envelopes)));
  }
  // Works on the fixture's own state_, so keys and receipts from one poll are there for the next
  // unless the test reloads them from store_.
  base::Result<ActionFollowUp> poll() {
    return process_remote_actions(api_, config_, store_, state_, kToken);
  }
  // Method and path of every request after the poll.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    // Requests are listed in the order they arrived, with the poll itself among them: a poll that
    // leads to no other call gives a list of one. The path leaves out the query string.
    for (const auto& r : backend_.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // Finds the first request to the path, so for a path that was called twice the later body has to
  // be taken from the request list. The fallback text is no JSON object and cannot match an
  // expected body.
  std::string body_to(const std::string& path) const {
    for (const auto& r : backend_.requests()) {
      if (r.path == path) return r.body;
    }
    return "<none>";
  }

  // A fixed seed gives the same key pair in each test; another seed byte stands for a different
  // key.
  support::Ed25519Signer signer_ = support::Ed25519Signer::with_seed_byte(7);
  config::AgentConfig config_;
};

TEST_F(RemoteActionsTest, EmptyReplyStillTrustsTheKeyAndSaves) {
  poll_returns({});
  ASSERT_EQ(poll(), ActionFollowUp::kNone);
  EXPECT_EQ(backend_.requests().at(0).target, "/api/v1/agent/remote-actions?limit=10");
  EXPECT_EQ(backend_.requests().at(0).header("X-Agent-Token"), "token");
  EXPECT_EQ(calls().size(), 1U);
  // Read back from the store rather than from state_, which shows that the key was written out
  // although the reply held no action.
  const auto saved = store_.load_or_create().value();
  EXPECT_EQ(saved.trusted_command_keys.at(kKeyId), signer_.public_key_text());
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(RemoteActionsTest, WithoutDeviceIdNothingIsSent) {
  // The device id is checked before the poll goes out, so the backend sees no request at all.
  state_.device_id.reset();
  const auto result = poll();
  EXPECT_THAT(result, FailsWith("registered agent has no device id"));
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(RemoteActionsTest, RefusedActionIsReportedAndTheNextOneRuns) {
  CommandDraft expired = draft(1);
  // Set before signing, so the signature is good and the expiry is the sole reason for the
  // refusal.
  expired.expires_at = expired.issued_at - 1s;
  poll_returns(
      {support::signed_envelope(expired, signer_), support::signed_envelope(draft(2), signer_)});
  ASSERT_EQ(poll(), ActionFollowUp::kNone);

  // The refused action has a result call but no start call, and its refusal is reported before the
  // second action starts.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"GET /api/v1/agent/remote-actions",
                                      "POST " + support::result_path(draft(1).action_id),
                                      "POST " + support::started_path(draft(2).action_id),
                                      "POST " + support::result_path(draft(2).action_id)}));
  // The body is compared as whole text, so the order of the fields and the empty result object are
  // part of the check.
  EXPECT_EQ(body_to(support::result_path(draft(1).action_id)),
            R"({"nonce":")" + draft(1).nonce +
                R"(","status":"rejected","result":{},"error_code":"COMMAND_VERIFICATION_FAILED",)"
                R"("error_message":"remote action has expired"})");
  EXPECT_EQ(body_to(support::started_path(draft(2).action_id)),
            R"({"nonce":")" + draft(2).nonce + R"("})");
  const std::string result = body_to(support::result_path(draft(2).action_id));
  // The report goes on with facts about the host, so the test fixes just its beginning: a find
  // result of 0 means the body starts with this text.
  EXPECT_EQ(result.find(R"({"nonce":")" + draft(2).nonce +
                        R"(","status":"succeeded","result":{"architecture":)"),
            0U)
      << result;

  // Both outcomes were recorded and saved before they were reported.
  const auto saved = store_.load_or_create().value();
  ASSERT_EQ(saved.action_receipts.size(), 2U);
  // Receipts are kept in the order the actions were handled, and the refused one has a receipt
  // like the executed one.
  EXPECT_EQ(saved.action_receipts[0].action_id.to_string(), draft(1).action_id);
  EXPECT_EQ(saved.action_receipts[1].result.status, model::AgentActionResultStatus::kSucceeded);

  EXPECT_EQ(logs_.events(), (std::vector<LoggedEvent>{{"WARN",
                                                       {{"message", "remote_action_rejected"},
                                                        {"action_id", draft(1).action_id},
                                                        {"error", "remote action has expired"}}},
                                                      {"INFO",
                                                       {{"message", "remote_action_completed"},
                                                        {"action_id", draft(2).action_id},
                                                        {"status", "Succeeded"}}}}));
}

TEST_F(RemoteActionsTest, FollowUpsCombineByPrecedence) {
  poll_returns({support::signed_envelope(draft(1, "configuration.refresh"), signer_),
                support::signed_envelope(draft(2, "agent.restart"), signer_),
                support::signed_envelope(draft(3, "diagnostics.collect"), signer_)});
  // The restart outranks the refresh before it, and the diagnostics action after it does not lower
  // the result.
  EXPECT_EQ(poll(), ActionFollowUp::kRestartAgent);
  // One poll, then a start and a result call for each of the three actions: 1 + 3 * 2 = 7.
  EXPECT_EQ(calls().size(), 7U);

  // A failed action asks for nothing; a refused one changes nothing either.
  poll_returns({support::signed_envelope(draft(4, "configuration.refresh"), signer_)});
  support::accept_action(backend_, draft(4).action_id);
  EXPECT_EQ(poll(), ActionFollowUp::kRefreshConfiguration);
  CommandDraft refused = draft(5, "agent.restart");
  // Addressed to another device and signed afterwards, so the signature holds and the device id is
  // what gets it refused. Had its restart counted, the poll below would return kRestartAgent.
  refused.device_id = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b01";
  support::accept_action(backend_, refused.action_id);
  poll_returns({support::signed_envelope(draft(6, "service.restart", "null"), signer_),
                support::signed_envelope(refused, signer_)});
  support::accept_action(backend_, draft(6).action_id);
  EXPECT_EQ(poll(), ActionFollowUp::kNone);
}

TEST_F(RemoteActionsTest, KnownNonceIsAnsweredFromItsReceipt) {
  // Handled before under another action identifier, and it failed then.
  const std::string old_action = "11111111-2222-4333-8444-555555555555";
  // The stored receipt shares its nonce with draft(1) but sits under another action id, so a match
  // can only come from the nonce.
  model::AgentActionResult stored{.nonce = base::Uuid::parse(draft(1).nonce).value(),
                                  .status = model::AgentActionResultStatus::kFailed,
                                  .result = base::FreeForm::object(),
                                  .error_code = "ACTION_EXECUTION_FAILED",
                                  .error_message = "earlier failure"};
  state_.record_action_result(base::Uuid::parse(old_action).value(), stored);
  support::accept_action(backend_, old_action);
  poll_returns({support::signed_envelope(draft(1, "agent.restart"), signer_)});

  // The follow-up comes from the type in the new envelope; the stored result says that the action
  // failed and does not change it.
  EXPECT_EQ(poll(), ActionFollowUp::kRestartAgent);
  // The answer goes to the action id of the receipt, not to that of the new envelope, and no start
  // call is made.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /api/v1/agent/remote-actions",
                                               "POST " + support::result_path(old_action)}));
  EXPECT_EQ(body_to(support::result_path(old_action)), model::write_json(stored));
  EXPECT_EQ(
      logs_.events(),
      (std::vector<LoggedEvent>{
          {"INFO", {{"message", "remote_action_result_replayed"}, {"action_id", old_action}}}}));
  // Still one receipt: the replay does not record the nonce a second time under the new action id.
  EXPECT_EQ(state_.action_receipts.size(), 1U);
}

// A replayed result asks the main loop for what running the action asked for; every type of
// the model has its row, so a new type cannot lose its follow-up on replay unnoticed.
TEST_F(RemoteActionsTest, ReplayedActionsAskForTheirTypesFollowUp) {
  const struct {
    const char* type;
    ActionFollowUp want;
  } cases[] = {
      {"diagnostics.collect", ActionFollowUp::kNone},
      {"configuration.refresh", ActionFollowUp::kRefreshConfiguration},
      {"service.restart", ActionFollowUp::kNone},
      {"process.terminate", ActionFollowUp::kNone},
      {"agent.restart", ActionFollowUp::kRestartAgent},
  };
  ASSERT_EQ(std::size(cases), model::kRemoteActionTypes.size());
  // n runs from 4 to 8 and stays a single digit, as draft needs. Each row takes a new nonce
  // because state_ keeps the receipts of the rows before it.
  int n = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Guards the table itself: a type name must parse and turn back into the same text.
    EXPECT_EQ(model::to_string(model::parse_remote_action_type(c.type).value()), c.type);
    const std::string old_action = "11111111-2222-4333-8444-55555555555" + std::to_string(n);
    state_.record_action_result(base::Uuid::parse(old_action).value(),
                                {.nonce = base::Uuid::parse(draft(n).nonce).value(),
                                 .status = model::AgentActionResultStatus::kSucceeded,
                                 .result = base::FreeForm::object(),
                                 .error_code = {},
                                 .error_message = {}});
    support::accept_action(backend_, old_action);
    poll_returns({support::signed_envelope(draft(n, c.type), signer_)});
    EXPECT_EQ(poll(), c.want);
    EXPECT_EQ(calls().back(), "POST " + support::result_path(old_action)) << "replayed, not run";
    ++n;
  }
}

// An envelope refused when the receipt list is full of executed actions keeps its receipt, so
// the same nonce in a valid envelope later is answered with the refusal and never runs.
TEST_F(RemoteActionsTest, RefusalMetByAFullListIsReplayedWhenItsNonceComesBackValid) {
  // Fills the list with distinct receipts. The last two bytes hold the loop count, so i = 300
  // gives 0x01 and 0x2c, and the first byte 0xee keeps these nonces apart from those of draft.
  for (std::uint32_t i = 0; i < 512; ++i) {
    base::Uuid nonce;
    nonce.bytes[0] = 0xee;
    nonce.bytes[14] = static_cast<std::uint8_t>(i >> 8U);
    nonce.bytes[15] = static_cast<std::uint8_t>(i);
    state_.record_action_result(nonce, {.nonce = nonce,
                                        .status = model::AgentActionResultStatus::kSucceeded,
                                        .result = base::FreeForm::object(),
                                        .error_code = {},
                                        .error_message = {}});
  }
  // Has the action id and nonce of the valid command sent later; just the device id differs, which
  // gets it refused.
  CommandDraft elsewhere = draft(1, "agent.restart");
  elsewhere.device_id = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b01";
  poll_returns({support::signed_envelope(elsewhere, signer_)});
  ASSERT_EQ(poll(), ActionFollowUp::kNone);
  // Kept now because the second report goes to the same path, where body_to would go on finding
  // this first one.
  const std::string refusal = body_to(support::result_path(draft(1).action_id));

  // A restarted agent reads the refusal from its file.
  state_ = store_.load_or_create().value();
  poll_returns({support::signed_envelope(draft(1, "agent.restart"), signer_)});
  EXPECT_EQ(poll(), ActionFollowUp::kRestartAgent);
  // Neither poll led to a start call, so the restart was not run even when its envelope was valid.
  EXPECT_EQ(
      calls(),
      (std::vector<std::string>{
          "GET /api/v1/agent/remote-actions", "POST " + support::result_path(draft(1).action_id),
          "GET /api/v1/agent/remote-actions", "POST " + support::result_path(draft(1).action_id)}));
  const auto& requests = backend_.requests();
  EXPECT_EQ(requests.back().body, refusal);
  EXPECT_NE(refusal.find(R"("status":"rejected")"), std::string::npos) << refusal;
  // The refusal would make 513 receipts, so one of the earlier ones has given way to it.
  EXPECT_EQ(state_.action_receipts.size(), 512U);
}

// A reply with more envelopes than the poll asked for: the first 10 are worked through in
// order, the rest are neither refused nor acknowledged and are handled when they come again.
TEST_F(RemoteActionsTest, OnlyTheFirstTenEnvelopesOfAReplyAreHandled) {
  const std::string bad_signature(86, 'A');
  std::vector<std::string> envelopes;
  std::vector<std::string> refused;
  // Ten envelopes that fail verification, each with its own action id and nonce. The expected
  // result calls are collected in the same order.
  for (int i = 0; i < 10; ++i) {
    const std::string action_id = "6a1f0c52-0000-4000-8000-00000000000" + std::to_string(i);
    const std::string nonce = "6a1f0c52-0000-4000-9000-00000000000" + std::to_string(i);
    support::accept_action(backend_, action_id);
    refused.push_back("POST " + support::result_path(action_id));
    envelopes.push_back(support::envelope(action_id, nonce, "e30", bad_signature));
  }
  // The eleventh envelope is valid and the twelfth is bad. If either were handled, an extra call,
  // receipt or log line would show it.
  envelopes.push_back(support::signed_envelope(draft(1), signer_));
  envelopes.push_back(support::envelope("6a1f0c52-0000-4000-8000-00000000000a",
                                        "6a1f0c52-0000-4000-9000-00000000000a", "e30",
                                        bad_signature));
  poll_returns(envelopes);
  ASSERT_EQ(poll(), ActionFollowUp::kNone);
  std::vector<std::string> want = {"GET /api/v1/agent/remote-actions"};
  want.insert(want.end(), refused.begin(), refused.end());
  EXPECT_EQ(calls(), want);
  // Each of the ten refusals leaves one receipt and one log line.
  EXPECT_EQ(state_.action_receipts.size(), 10U);
  EXPECT_EQ(logs_.lines().size(), 10U);

  // Delivered again, the eleventh runs.
  poll_returns({envelopes[10]});
  ASSERT_EQ(poll(), ActionFollowUp::kNone);
  // The backend's request list keeps growing over both polls, so the new calls are added to the
  // ones already expected.
  want.insert(want.end(), {"GET /api/v1/agent/remote-actions",
                           "POST " + support::started_path(draft(1).action_id),
                           "POST " + support::result_path(draft(1).action_id)});
  EXPECT_EQ(calls(), want);
}

TEST_F(RemoteActionsTest, FailedAcknowledgementStopsThePollBeforeTheActionRuns) {
  // Queued for the start call of the second action, so the first one runs through and the third is
  // never reached.
  backend_.enqueue("POST", support::started_path(draft(2).action_id), ScriptedResponse(500, ""));
  poll_returns({support::signed_envelope(draft(1), signer_),
                support::signed_envelope(draft(2, "agent.restart"), signer_),
                support::signed_envelope(draft(3), signer_)});
  const auto result = poll();
  EXPECT_THAT(
      result,
      FailsWith("remote-action start acknowledgement returned HTTP 500 Internal Server Error"));
  // The first action was reported in full before the failure. The second has no result call, so it
  // was not run, and no request concerns the third.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"GET /api/v1/agent/remote-actions",
                                      "POST " + support::started_path(draft(1).action_id),
                                      "POST " + support::result_path(draft(1).action_id),
                                      "POST " + support::started_path(draft(2).action_id)}));
  // The receipt belongs to the first action. The second has none, so its nonce is still unused if
  // the backend sends it again.
  EXPECT_EQ(state_.action_receipts.size(), 1U);
}

TEST_F(RemoteActionsTest, FailedReportKeepsTheReceiptAndTheRedeliveryIsReplayed) {
  // Fails just the first report; the second one to this path gets the accepting reply scripted in
  // the fixture.
  backend_.enqueue("POST", support::result_path(draft(1).action_id), ScriptedResponse(503, ""));
  const std::string envelope = support::signed_envelope(draft(1), signer_);
  poll_returns({envelope});
  const auto first = poll();
  EXPECT_THAT(first,
              FailsWith("remote-action result submission returned HTTP 503 Service Unavailable"));
  // The outcome was on disk although its report failed. Without that, a restarted agent would take
  // the redelivered envelope for new and run the action twice.
  EXPECT_EQ(store_.load_or_create().value().action_receipts.size(), 1U);

  // A restarted agent reads the receipt from its file.
  state_ = store_.load_or_create().value();
  poll_returns({envelope});
  ASSERT_EQ(poll(), ActionFollowUp::kNone);
  const auto all = calls();
  // One start call over both polls means the action ran once, while its result was sent twice.
  EXPECT_EQ(std::count(all.begin(), all.end(), "POST " + support::started_path(draft(1).action_id)),
            1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "POST " + support::result_path(draft(1).action_id)),
            2);
}

TEST_F(RemoteActionsTest, KeyProblemsEndThePollWithNothingTouched) {
  // Valid under the key of signer_, so whatever stops the poll below lies in the key and not in
  // the action.
  const std::string action = support::signed_envelope(draft(1), signer_);
  struct Case {
    const char* name;
    std::string key_id;
    std::string key;
    std::optional<std::string> pin;
    std::string message;
  };
  const support::Ed25519Signer other = support::Ed25519Signer::with_seed_byte(42);
  // The first row sends the key that is already trusted, so a pin is checked even for a known key.
  // The last row sends text equal to its pin, so the comparison passes and the text then fails as
  // a key: a space is not in the base64url alphabet.
  const std::vector<Case> cases = {
      {"pin differs", kKeyId, signer_.public_key_text(), other.public_key_text(),
       "remote-action signing key does not match the configured pin"},
      {"changed key under the known id", kKeyId, other.public_key_text(), std::nullopt,
       "trusted remote-action signing key changed unexpectedly"},
      {"unknown id", "command-key-2", other.public_key_text(), std::nullopt,
       "unknown remote-action signing key; configure an explicit key pin for rotation"},
      {"pinned key that is no key", kKeyId, "not a key", "not a key",
       "remote-action public key is not valid base64url"},
  };
  // Without a stored key there would be nothing for the second and third rows to conflict with.
  state_.trusted_command_keys[kKeyId] = signer_.public_key_text();
  for (const Case& c : cases) {
    // Replaced for each row; nullopt clears the pin of the row before.
    config_.command_public_key = c.pin;
    backend_.enqueue("GET", kPoll,
                     ScriptedResponse(200, support::poll_reply(c.key_id, c.key, {action})));
    const auto result = poll();
    EXPECT_THAT(result, FailsWith(c.message)) << c.name;
  }
  // A key problem ends the poll with an error and posts no refusal for the envelope, unlike a bad
  // signature on a single action.
  EXPECT_EQ(calls().size(), cases.size()) << "only the polls were sent";
  EXPECT_TRUE(state_.action_receipts.empty());
}

TEST_F(RemoteActionsTest, StateThatCannotBeSavedEndsThePollBeforeAnyAction) {
  // A directory now stands where the store puts its temporary file. It cannot be opened for
  // writing, and the entry inside keeps a plain remove from clearing it away.
  std::filesystem::create_directories(dir_.path() / "state" / "identity.json.tmp" / "blocked");
  poll_returns({support::signed_envelope(draft(1), signer_)});
  ASSERT_FALSE(poll());
  // The save comes before the first action, so a valid envelope is neither started nor answered
  // when its outcome could not be kept.
  EXPECT_EQ(calls().size(), 1U);
}

}  // namespace
}  // namespace larkspire::agent
