/*
 * Runs the agent against a backend whose poll replies carry signed actions, and checks what it
 * executes, refuses, replays and reports. A test drafts commands, deliver() signs them and queues
 * them as one poll reply, and the agent is started afterwards so that its polls find the queue
 * filled. An accepted action produces a started request and a result request, in that order, and a
 * receipt in identity.json from which a repeated delivery is answered. The tests wait for a logged
 * event, stop the agent, and then read the requests, the log and the identity file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "collectors/system/host_identity.h"
#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::CommandDraft;

constexpr const char* kPoll = "/api/v1/agent/remote-actions";

// The backend's next poll reply carries these actions, signed with the fixture's key.
void deliver(E2eFixture& fx, const std::vector<CommandDraft>& drafts) {
  // Envelopes keep the order of the drafts, and tests depend on it when they wait for the last
  // action or put a restart first.
  std::vector<std::string> envelopes;
  for (const CommandDraft& draft : drafts) {
    envelopes.push_back(support::signed_envelope(draft, fx.signer()));
    support::accept_action(fx.backend(), draft.action_id);
  }
  // The reply is queued, not set as a default, so it serves one poll: two deliver() calls answer
  // two successive polls. With no drafts the reply still announces the signing key, which is
  // enough to make the agent trust it.
  fx.backend().enqueue("GET", kPoll,
                       support::ScriptedResponse(
                           200, support::poll_reply(E2eFixture::kSigningKeyId,
                                                    fx.signer().public_key_text(), envelopes)));
}

// "METHOD path" of every request, in arrival order.
std::vector<std::string> calls(E2eFixture& fx) {
  std::vector<std::string> out;
  for (const auto& r : fx.backend().requests()) out.push_back(r.method + " " + r.path);
  return out;
}

TEST(RemoteActionsE2eTest, DiagnosticsAreAcknowledgedRunAndReported) {
  E2eFixture fx;
  const CommandDraft draft = CommandDraft::valid_now("diagnostics.collect");
  // The reply must be queued before the agent starts, since the first cycle already polls.
  deliver(fx, {draft});
  AgentProcess agent(fx.env());
  ASSERT_TRUE(agent.wait_for_event("remote_action_completed", 30s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  const auto started = fx.requests_to(support::started_path(draft.action_id));
  const auto results = fx.requests_to(support::result_path(draft.action_id));
  ASSERT_EQ(started.size(), 1U);
  ASSERT_EQ(results.size(), 1U);
  // The started request repeats the nonce from the envelope, and the comparison is exact, so an
  // added member or a space would fail it.
  EXPECT_EQ(started[0].body, "{\"nonce\":\"" + draft.nonce + "\"}");
  EXPECT_EQ(started[0].header("X-Agent-Token"), kAgentToken);
  const std::string& body = results[0].body;
  EXPECT_EQ(
      body.rfind("{\"nonce\":\"" + draft.nonce + "\",\"status\":\"succeeded\",\"result\":{", 0), 0U)
      << body;
  // ordered_json keeps the members as they were sent. The expected list is alphabetical, so plain
  // nlohmann::json, which sorts, would accept them in any order.
  std::vector<std::string> members;
  const auto parsed = nlohmann::ordered_json::parse(body);
  for (const auto& item : parsed["result"].items()) members.push_back(item.key());
  EXPECT_EQ(members,
            (std::vector<std::string>{"architecture", "hostname", "kernel_version",
                                      "operating_system", "process_count", "total_memory_bytes",
                                      "uptime_seconds", "used_memory_bytes"}));
  EXPECT_GT(parsed["result"]["process_count"].get<std::uint64_t>(), 0U);
  // The machine as the kernel (or the emulator) reports it to a program of this build: not
  // always the build's name for it (an armhf build sees armv7l, or aarch64 on a 64-bit kernel).
  EXPECT_EQ(parsed["result"]["architecture"].get<std::string>(),
            collectors::system::architecture());
  EXPECT_FALSE(parsed.contains("error_code"));

  const auto all = calls(fx);
  // Gives the position of the first matching call. A call that never came gets all.size(), past
  // the real positions, so a comparison fails when its left side is missing.
  const auto at = [&](const std::string& call) {
    return std::find(all.begin(), all.end(), call) - all.begin();
  };
  // Poll, start, result, then the cycle's delivery.
  EXPECT_LT(at("GET " + std::string(kPoll)), at("POST " + support::started_path(draft.action_id)));
  EXPECT_LT(at("POST " + support::started_path(draft.action_id)),
            at("POST " + support::result_path(draft.action_id)));
  EXPECT_LT(at("POST " + support::result_path(draft.action_id)),
            at("POST /api/v1/agent/telemetry"));
  // The log writes the status as "Succeeded", while the request body above has it in lower case.
  EXPECT_EQ(find_event(exit.lines(), "remote_action_completed"),
            (LoggedEvent{"INFO",
                         {{"message", "remote_action_completed"},
                          {"action_id", draft.action_id},
                          {"status", "Succeeded"}}}))
      << exit.out;
}

TEST(RemoteActionsE2eTest, RefusedEnvelopeIsReportedRejectedAndReplayIsAnsweredFromItsReceipt) {
  E2eFixture fx;
  CommandDraft elsewhere = CommandDraft::valid_now("process.terminate", R"({"pid":2})");
  // deliver() signs this draft with the same key as the valid one, so the signature holds and the
  // device id alone is the ground for refusal.
  elsewhere.device_id = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b01";
  // The two drafts need ids and nonces of their own, because requests are looked up by action id
  // and the refusal must not be mistaken for the other action.
  elsewhere.action_id = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b02";
  elsewhere.nonce = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b03";
  const CommandDraft twice = CommandDraft::valid_now("diagnostics.collect");
  deliver(fx, {elsewhere, twice});
  deliver(fx, {twice});  // delivered again in the next cycle
  // An interval of one second brings the second poll, and with it the repeated envelope, soon
  // after the first cycle.
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
  // This event can come from the second poll at the earliest, so both replies have been taken up
  // by the time the agent is stopped.
  ASSERT_TRUE(agent.wait_for_event("remote_action_result_replayed", 30s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  // A refused action goes straight to its result; a started request would tell the backend that it
  // ran.
  EXPECT_TRUE(fx.requests_to(support::started_path(elsewhere.action_id)).empty());
  const auto refused = fx.requests_to(support::result_path(elsewhere.action_id));
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0].body, "{\"nonce\":\"" + elsewhere.nonce +
                                 "\",\"status\":\"rejected\",\"result\":{},\"error_code\":"
                                 "\"COMMAND_VERIFICATION_FAILED\",\"error_message\":\"remote "
                                 "action targets a different device\"}");
  EXPECT_EQ(find_event(exit.lines(), "remote_action_rejected"),
            (LoggedEvent{"WARN",
                         {{"message", "remote_action_rejected"},
                          {"action_id", elsewhere.action_id},
                          {"error", "remote action targets a different device"}}}))
      << exit.out;

  // Started once, reported twice with the same result.
  EXPECT_EQ(fx.requests_to(support::started_path(twice.action_id)).size(), 1U);
  const auto results = fx.requests_to(support::result_path(twice.action_id));
  ASSERT_EQ(results.size(), 2U);
  // Diagnostics contain uptime and memory use, which change between runs, so equal bodies point to
  // the stored result and not to a second collection.
  EXPECT_EQ(results[0].body, results[1].body);
  EXPECT_EQ(
      count_events(exit.lines(), "remote_action_result_replayed", {{"action_id", twice.action_id}}),
      1U)
      << exit.out;
  const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  // Three envelopes were delivered but two receipts remain: one for the refusal and one for the
  // executed action. The replay adds none.
  EXPECT_EQ(identity["action_receipts"].size(), 2U);
  EXPECT_EQ(identity["trusted_command_keys"][E2eFixture::kSigningKeyId],
            fx.signer().public_key_text());
}

// A backend that kept two executed envelopes but cannot sign sends them again in one poll,
// behind bad envelopes that carry the executed actions' nonces and more refusals, to an agent
// whose receipt list earlier refusals have filled. Neither action runs a second time; each is
// answered with its first result.
TEST(RemoteActionsE2eTest, RefusalsNeitherReplaceNorPushOutTheReceiptsOfExecutedActions) {
  // Together with the receipts of the two executed actions this fills the list exactly: 2 + 510 =
  // 512.
  constexpr int kEarlierRefusals = 510;
  constexpr int kNewRefusals = 6;
  // Zero bytes are no valid signature of anything.
  const std::string bad_signature(86, 'A');
  // All refusals share one action id, so their results arrive at a single path and can be counted
  // there; they differ by nonce.
  const std::string hostile_action = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9c00";
  const auto nonce = [](int i) {
    // The fixed part has 24 characters and the padded number 12, which with the closing zero makes
    // 37. For example, nonce(7) ends in 000000000007.
    char text[37];
    std::snprintf(text, sizeof text, "6a1f0c52-0000-4000-8000-%012d", i);
    return std::string(text);
  };
  E2eFixture fx;
  const CommandDraft first = CommandDraft::valid_now("diagnostics.collect");
  CommandDraft second = CommandDraft::valid_now("configuration.refresh");
  second.action_id = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b06";
  second.nonce = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b07";
  deliver(fx, {first, second});
  // Points at the two drafts above, so they must stay unchanged: the second run has to send the
  // same commands that the first one executed.
  const std::vector<const CommandDraft*> executed = {&first, &second};
  {
    AgentProcess agent(fx.env());
    // second is the last envelope in the reply, so waiting for its completion covers first as
    // well.
    ASSERT_TRUE(
        agent.wait_for_event("remote_action_completed", 30s, {{"action_id", second.action_id}}))
        << agent.output_so_far();
    stop_in_pause(agent);
    // The first agent has to be gone before identity.json is edited below, so that the file has
    // one writer at a time and the next process loads the edited list.
    EXPECT_EQ(agent.wait(10s).status, 0);
  }

  // Earlier polls left refusals behind the two receipts, up to the list's 512.
  const std::filesystem::path identity_path = fx.state_dir() / "identity.json";
  auto identity = nlohmann::json::parse(read_file(identity_path));
  // Guards the arithmetic: with another count here, the 510 refusals would not bring the list to
  // its limit.
  ASSERT_EQ(identity["action_receipts"].size(), 2U);
  for (int i = 0; i < kEarlierRefusals; ++i) {
    // Appending leaves the executed actions at the front as the oldest entries, the first to go if
    // the list were trimmed by age alone. The nonces used here are numbers 0 to 509.
    identity["action_receipts"].push_back(
        {{"action_id", hostile_action},
         {"result",
          {{"nonce", nonce(i)},
           {"status", "rejected"},
           {"result", nlohmann::json::object()},
           {"error_code", "COMMAND_VERIFICATION_FAILED"},
           {"error_message", "remote-action signature verification failed"}}}});
  }
  support::write_file(identity_path, identity.dump(2));

  std::vector<std::string> envelopes;
  for (const CommandDraft* kept : executed) {
    // These two carry the nonce of an executed action under a different action id. If a refusal
    // were stored over the receipt with that nonce, the genuine envelope further down would find
    // no result to replay.
    envelopes.push_back(support::envelope(hostile_action, kept->nonce, "e30", bad_signature));
  }
  for (int i = 0; i < kNewRefusals; ++i) {
    // Numbering goes on at 510 and ends at 515, so none of these nonces is in the list yet and
    // each refusal is new to a list that is already full.
    envelopes.push_back(
        support::envelope(hostile_action, nonce(kEarlierRefusals + i), "e30", bad_signature));
  }
  // The genuine envelopes come last, so their receipts are looked up after eight refusals have had
  // the chance to displace them.
  for (const CommandDraft* kept : executed) {
    envelopes.push_back(support::signed_envelope(*kept, fx.signer()));
  }
  support::accept_action(fx.backend(), hostile_action);
  // The reply is put together by hand because deliver() would sign the envelopes properly.
  fx.backend().enqueue("GET", kPoll,
                       support::ScriptedResponse(
                           200, support::poll_reply(E2eFixture::kSigningKeyId,
                                                    fx.signer().public_key_text(), envelopes)));

  AgentProcess agent(fx.env());
  // Waits for the replay of the last envelope in the reply, by which time the ones before it have
  // been handled.
  ASSERT_TRUE(
      agent.wait_for_event("remote_action_result_replayed", 30s, {{"action_id", second.action_id}}))
      << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;

  // Ten envelopes were sent, 2 with executed nonces, 6 with new ones and 2 genuine; without the
  // genuine pair, 8 refusals must have been reported.
  EXPECT_EQ(fx.requests_to(support::result_path(hostile_action)).size(), envelopes.size() - 2);
  for (const CommandDraft* kept : executed) {
    // Requests of both processes are counted, so the one started request is from the first run.
    EXPECT_EQ(fx.requests_to(support::started_path(kept->action_id)).size(), 1U)
        << kept->action_type << " ran again";
    const auto results = fx.requests_to(support::result_path(kept->action_id));
    // One result comes from the execution in the first run and one from the replay in the second.
    ASSERT_EQ(results.size(), 2U) << kept->action_type;
    EXPECT_EQ(results[1].body, results[0].body) << kept->action_type;
  }
  // exit holds the output of the second process alone, so this is one replay for each executed
  // action.
  EXPECT_EQ(count_events(exit.lines(), "remote_action_result_replayed"), 2U) << exit.out;
  identity = nlohmann::json::parse(read_file(identity_path));
  // The list stays at its limit; keeping the eight refusals on top of a full list would have made
  // it 520.
  EXPECT_EQ(identity["action_receipts"].size(), 512U);
}

TEST(RemoteActionsE2eTest, ConfigurationRefreshActionRefreshesAtOnce) {
  E2eFixture fx;
  // The payload is the JSON value null here, and the action must still succeed.
  const CommandDraft draft = CommandDraft::valid_now("configuration.refresh", "null");
  deliver(fx, {draft});
  AgentProcess agent(fx.env());
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  // The first cycle's own refresh, then the one the action asked for, before any delivery.
  const auto all = calls(fx);
  // The result is reported before the second configuration request, so an action's report does not
  // wait for the refresh it asks for.
  const std::vector<std::string> expected = {"POST /api/v1/agent/register",
                                             "GET /api/v1/agent/configuration",
                                             "GET " + std::string(kPoll),
                                             "POST " + support::started_path(draft.action_id),
                                             "POST " + support::result_path(draft.action_id),
                                             "GET /api/v1/agent/configuration",
                                             "POST /api/v1/agent/telemetry"};
  // Must be an ASSERT: the range built from the first seven calls below would run past the end of
  // a shorter list.
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 7), expected);
  EXPECT_NE(fx.requests_to(support::result_path(draft.action_id))[0].body.find(
                "\"result\":{\"configuration_refresh_requested\":true}"),
            std::string::npos);
}

TEST(RemoteActionsE2eTest, AgentRestartEndsTheProcessAfterReporting) {
  E2eFixture fx;
  const CommandDraft refresh = CommandDraft::valid_now("configuration.refresh");
  CommandDraft restart = CommandDraft::valid_now("agent.restart");
  restart.action_id = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b04";
  restart.nonce = "0b5c3c8e-1f1e-4f61-9a34-0f0e5d5c9b05";
  // The restart comes first on purpose: the action behind it must still be carried out and
  // reported before the process ends.
  deliver(fx, {restart, refresh});
  // No signal is sent in this test; the agent has to end by itself within the 30 seconds.
  const AgentExit exit = run_agent(fx.env(), 30s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.signal, 0);
  const auto lines = exit.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(parse_logged_event(lines.back()),
            (LoggedEvent{"INFO", {{"message", "agent_restart_action_completed"}}}))
      << exit.out;
  // Both results reported; then nothing: no refresh, delivery, collection or heartbeat.
  const auto all = calls(fx);
  ASSERT_FALSE(all.empty());
  // The last request of the whole run belongs to the second action, which shows that the restart
  // waited for the rest of the reply.
  EXPECT_EQ(all.back(), "POST " + support::result_path(refresh.action_id));
  EXPECT_EQ(fx.requests_to(support::result_path(restart.action_id)).size(), 1U);
  // This one is the first cycle's own refresh, made before the poll. The refresh asked for by the
  // action is dropped because the process ends first.
  EXPECT_EQ(fx.requests_to("/api/v1/agent/configuration").size(), 1U);
  EXPECT_TRUE(fx.requests_to("/api/v1/agent/telemetry").empty());
  EXPECT_TRUE(fx.requests_to("/api/v1/agent/heartbeat").empty());
  // No batch was left on disk either, so the restart came before collection and not merely before
  // delivery.
  EXPECT_TRUE(fx.pending_files().empty());
}

// Each row: the poll reply's key and id, an optional pin, and the poll's error.
TEST(RemoteActionsE2eTest, UntrustedKeysFailThePollAndNothingRuns) {
  // A second key pair, different from the fixture's, serves as the changed key in one case and as
  // the pin in the other.
  const support::Ed25519Signer other = support::Ed25519Signer::with_seed_byte(99);
  struct Case {
    const char* name;
    bool changed_under_known_id;
    std::optional<std::string> pin;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"changed key under a known id", true, std::nullopt,
       "trusted remote-action signing key changed unexpectedly"},
      {"pin differs from the announced key", false, other.public_key_text(),
       "remote-action signing key does not match the configured pin"},
  };
  for (const Case& c : cases) {
    E2eFixture fx;
    const CommandDraft draft = CommandDraft::valid_now("diagnostics.collect");
    support::accept_action(fx.backend(), draft.action_id);
    if (c.changed_under_known_id) {
      // First poll: nothing to do, the key is trusted on first use. Then another key.
      deliver(fx, {});
    }
    // The envelope is signed with the fixture's key in both cases. In the first case that is the
    // key already trusted, so it is the announced key, not the envelope, that makes the poll fail.
    fx.backend().enqueue(
        "GET", kPoll,
        support::ScriptedResponse(
            200, support::poll_reply(E2eFixture::kSigningKeyId,
                                     c.changed_under_known_id ? other.public_key_text()
                                                              : fx.signer().public_key_text(),
                                     {support::signed_envelope(draft, fx.signer())})));
    // The changed key arrives with the second poll, so a short interval keeps the wait small.
    std::map<std::string, std::string> extra{{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}};
    if (c.pin) extra["LARKSPIRE_COMMAND_PUBLIC_KEY"] = *c.pin;
    AgentProcess agent(fx.env(extra));
    ASSERT_TRUE(agent.wait_for_event("remote_action_processing_failed", 30s))
        << c.name << agent.output_so_far();
    stop_in_pause(agent);
    const AgentExit exit = agent.wait(10s);
    EXPECT_EQ(exit.status, 0) << c.name << exit.err;
    EXPECT_EQ(
        find_event(exit.lines(), "remote_action_processing_failed"),
        (LoggedEvent{"WARN", {{"message", "remote_action_processing_failed"}, {"error", c.error}}}))
        << c.name << exit.out;
    EXPECT_TRUE(fx.requests_to(support::started_path(draft.action_id)).empty()) << c.name;
    EXPECT_TRUE(fx.requests_to(support::result_path(draft.action_id)).empty()) << c.name;
    const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
    // The poll fails as a whole: the envelope is not even recorded as rejected, so no receipt
    // stands in the way of a later valid delivery.
    EXPECT_EQ(identity.at("action_receipts"), nlohmann::json::array()) << c.name;
    // A changed key leaves the first one trusted; a pin that differs trusts nothing.
    const nlohmann::json trusted =
        c.changed_under_known_id
            ? nlohmann::json{{E2eFixture::kSigningKeyId, fx.signer().public_key_text()}}
            : nlohmann::json::object();
    EXPECT_EQ(identity.at("trusted_command_keys"), trusted) << c.name;
  }
}

TEST(RemoteActionsE2eTest, FailedPollCountsAsABackendFailureAndTheHeartbeatStillGoes) {
  // No module enabled: nothing is collected, so the cycle ends with a heartbeat.
  E2eFixture fx("[]");
  // One poll fails with 500; the reply is queued once and does not become the standing answer.
  fx.backend().enqueue("GET", kPoll, support::ScriptedResponse(500, ""));
  AgentProcess agent(fx.env());
  ASSERT_TRUE(agent.wait_for_event("backend_unavailable", 30s)) << agent.output_so_far();
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  const auto lines = exit.lines();
  const auto poll_failed = find_event(lines, "remote_action_processing_failed");
  ASSERT_TRUE(poll_failed) << exit.out;
  EXPECT_EQ(poll_failed->text("error"),
            "remote-action poll returned HTTP 500 Internal Server Error");
  const auto unavailable = find_event(lines, "backend_unavailable");
  ASSERT_TRUE(unavailable) << exit.out;
  // The failed poll alone makes this the first failure in a row, although the heartbeat of the
  // same cycle is still sent.
  EXPECT_TRUE(unavailable->holds({{"consecutive_failures", 1}, {"retry_seconds", 2}}))
      << *unavailable;
  const auto all = calls(fx);
  const auto poll = std::find(all.begin(), all.end(), "GET " + std::string(kPoll));
  ASSERT_NE(poll, all.end());
  // The search starts at the poll, so a heartbeat sent before it would not count.
  EXPECT_NE(std::find(poll, all.end(), "POST /api/v1/agent/heartbeat"), all.end());
}

}  // namespace
}  // namespace larkspire::test
