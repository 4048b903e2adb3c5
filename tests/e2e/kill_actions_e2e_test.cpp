// SIGKILL while remote actions are in flight. Recording precedes reporting: an action whose
// receipt was saved never runs again and its stored result is replayed while the command still
// verifies; an action killed before its receipt was saved may run again when the backend
// delivers it again. That is the design; these tests show it, they do not change it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "e2e/batch_ledger.h"
#include "e2e/e2e_fixture.h"
#include "e2e/fault_runs.h"
#include "support/remote_action_script.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::CommandDraft;
using support::ScriptedResponse;

constexpr const char* kTelemetryPath = "/api/v1/agent/telemetry";

CommandDraft numbered(int n, const char* type) {
  CommandDraft draft = CommandDraft::valid_now(type);
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  draft.action_id = id;
  std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012d", n);
  draft.nonce = id;
  return draft;
}

// Every poll from now on lists these actions (a backend that keeps delivering them).
void deliver_always(E2eFixture& fx, const std::vector<CommandDraft>& drafts) {
  std::vector<std::string> envelopes;
  for (const auto& draft : drafts)
    envelopes.push_back(support::signed_envelope(draft, fx.signer()));
  fx.backend().set_default(
      "GET", std::string(support::kRemoteActionsPath),
      ScriptedResponse(200, support::poll_reply(E2eFixture::kSigningKeyId,
                                                fx.signer().public_key_text(), envelopes)));
}

// The receipts in identity.json by action identifier: the stored result documents.
std::map<std::string, nlohmann::json> receipts(const E2eFixture& fx) {
  std::map<std::string, nlohmann::json> out;
  const auto state = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  for (const auto& receipt : state["action_receipts"]) {
    out[receipt["action_id"].get<std::string>()] = receipt["result"];
  }
  return out;
}

bool wait_for_request_to(const E2eFixture& fx, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fx.requests_to(path).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(KillActionsE2eTest, KilledBeforeItsReceiptAnActionRunsAgainAfterItOnlyItsResultIsReplayed) {
  const struct {
    const char* name;
    bool kill_after_report;  // else after the start acknowledgement
    std::size_t starts;      // acknowledgements after the restart
    const char* event;       // logged by the restarted agent
  } cases[] = {
      {"killed after the start acknowledgement", false, 2, "remote_action_completed"},
      {"killed after the result was sent", true, 1, "remote_action_result_replayed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E2eFixture fx;
    const CommandDraft draft = numbered(1, "diagnostics.collect");
    support::accept_action(fx.backend(), draft.action_id);
    // The reply to the step the kill follows is slow, so the kill lands while it is awaited.
    const std::string slow = c.kill_after_report ? support::result_path(draft.action_id)
                                                 : support::started_path(draft.action_id);
    fx.backend().enqueue(
        "POST", slow, ScriptedResponse(200, support::action_accepted(draft.action_id)).after(2s));
    deliver_always(fx, {draft});
    std::vector<std::string> log;
    {
      AgentProcess agent(fx.env());
      ASSERT_TRUE(wait_for_request_to(fx, slow)) << agent.output_so_far();
      agent.send_signal(SIGKILL);
      EXPECT_EQ(agent.wait(10s).signal, SIGKILL);
    }
    EXPECT_EQ(receipts(fx).contains(draft.action_id), c.kill_after_report);

    const AgentExit again = run_one_cycle(fx, log);
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(count_events(again.lines(), c.event), 1U) << again.out;
    EXPECT_EQ(fx.requests_to(support::started_path(draft.action_id)).size(), c.starts);
    const auto results = fx.requests_to(support::result_path(draft.action_id));
    ASSERT_EQ(results.size(), c.kill_after_report ? 2U : 1U);
    const auto stored = receipts(fx);
    ASSERT_TRUE(stored.contains(draft.action_id));
    for (const auto& result : results) {
      EXPECT_EQ(nlohmann::json::parse(result.body), stored.at(draft.action_id))
          << "every report is the stored result";
    }
  }
}

TEST(KillActionsE2eTest, RandomKillsDuringCyclesWithActionsInFlight) {
  E2eFixture fx(
      "[{\"key\":\"system.uptime\",\"is_enabled\":true},"
      "{\"key\":\"system.memory\",\"is_enabled\":true}]");
  fx.backend().set_default(
      "POST", kTelemetryPath,
      ScriptedResponse(202, telemetry_accepted(numbered_batch_id(1))).after(2ms));
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> delay_ms(0, 250);
  std::vector<CommandDraft> drafts;
  std::map<std::string, std::size_t> starts_when_stored;  // action -> acknowledgements then
  std::vector<std::string> log;
  std::size_t reruns = 0;
  // What a kill may leave: the rest of the block of numbers the killed run reserved (one run of
  // skipped numbers per kill), and the last upload it made without its event (a kill between
  // removing the acknowledged file and logging). Anything else is a loss or a reuse.
  std::size_t kills = 0;
  std::set<std::uint64_t> cut_off_events;
  std::set<std::uint64_t> skipped_before;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // One more action per round, alternating the two types that act on nothing outside.
    drafts.push_back(
        numbered(round + 1, round % 2 == 0 ? "diagnostics.collect" : "configuration.refresh"));
    const CommandDraft& added = drafts.back();
    fx.backend().set_default(
        "POST", support::started_path(added.action_id),
        ScriptedResponse(200, support::action_accepted(added.action_id)).after(3ms));
    fx.backend().set_default(
        "POST", support::result_path(added.action_id),
        ScriptedResponse(200, support::action_accepted(added.action_id)).after(3ms));
    deliver_always(fx, drafts);
    const std::size_t uploads_before = fx.requests_to(kTelemetryPath).size();
    bool killed = false;
    {
      AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "0"}}));
      ASSERT_TRUE(wait_for_request_to(fx, support::started_path(added.action_id)))
          << agent.output_so_far();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
      agent.send_signal(SIGKILL);
      const AgentExit exit = agent.wait(10s);
      ASSERT_TRUE(exit.signal == SIGKILL || exit.status == 0) << exit.err;
      killed = exit.signal == SIGKILL;
      const auto lines = exit.lines();
      log.insert(log.end(), lines.begin(), lines.end());
    }
    const auto stored = receipts(fx);
    for (const auto& draft : drafts) {
      const std::size_t starts = fx.requests_to(support::started_path(draft.action_id)).size();
      const auto results = fx.requests_to(support::result_path(draft.action_id));
      if (const auto known = starts_when_stored.find(draft.action_id);
          known != starts_when_stored.end()) {
        EXPECT_EQ(starts, known->second) << draft.action_id << " ran again after its receipt";
      }
      if (stored.contains(draft.action_id)) {
        starts_when_stored.emplace(draft.action_id, starts);
      } else {
        EXPECT_TRUE(results.empty()) << draft.action_id << " reported without a receipt";
      }
      // Recording precedes reporting, and a stored result is only ever replayed.
      for (const auto& result : results) {
        ASSERT_TRUE(stored.contains(draft.action_id));
        EXPECT_EQ(nlohmann::json::parse(result.body), stored.at(draft.action_id))
            << draft.action_id;
      }
    }
    // The event can only be missing when the upload was the last thing the agent asked for.
    if (const auto all = fx.backend().requests();
        killed && fx.requests_to(kTelemetryPath).size() > uploads_before &&
        all.back().path == kTelemetryPath) {
      const auto last = model::read_telemetry_batch(all.back().body);
      ASSERT_TRUE(last) << last.error().message();
      cut_off_events.insert(last->sequence_number);
    }
    const BatchLedger ledger(fx, log);
    kills += killed ? 1 : 0;
    const std::set<std::uint64_t> skipped = ledger.skipped();
    EXPECT_TRUE(std::ranges::includes(skipped, skipped_before))
        << "a skipped number was given to a batch later";
    skipped_before = skipped;
    EXPECT_TRUE(ledger.holds(kills, cut_off_events));
  }
  for (const auto& draft : drafts) {
    const std::size_t starts = fx.requests_to(support::started_path(draft.action_id)).size();
    reruns += starts > 1 ? starts - 1 : 0;
  }
  const BatchLedger ledger(fx, log);
  const auto unlogged = std::ranges::count_if(
      cut_off_events, [&](std::uint64_t s) { return !ledger.accepted().contains(s); });
  std::printf(
      "actions run again after a kill before their receipt: %zu; receipts stored: %zu/%zu; "
      "numbers skipped by a kill: %zu; deliveries whose event a kill cut off: %td\n",
      reruns, starts_when_stored.size(), drafts.size(), skipped_before.size(), unlogged);
  EXPECT_GE(starts_when_stored.size(), drafts.size() - 1);
}

}  // namespace
}  // namespace larkspire::test
