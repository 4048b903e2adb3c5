// The wall clock jumps backwards and forwards between cycles of one running agent, shifted from
// outside the process with libfaketime (Debian's faketime package): sequence numbers go on
// from where they were, and remote actions are judged against the shifted clock exactly.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/timestamp.h"
#include "e2e/batch_ledger.h"
#include "e2e/e2e_fixture.h"
#include "e2e/fault_runs.h"
#include "model/telemetry_json.h"
#include "support/remote_action_script.h"
#include "sys/clock.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using support::CommandDraft;

// The build of the library for the agent's own architecture (a cross-built agent needs the
// target's, e.g. libfaketime:arm64).
constexpr const char* kLibFaketime =
    "/usr/lib/" LARKSPIRE_LIBRARY_ARCHITECTURE "/faketime/libfaketime.so.1";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A diagnostics action numbered `n`, issued and expiring relative to `clock` (the agent's
// shifted time at scripting).
CommandDraft action(int n, base::Timestamp clock, std::chrono::seconds issued_from_now,
                    std::chrono::seconds expires_from_now) {
  CommandDraft draft;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  draft.action_id = id;
  std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012d", n);
  draft.nonce = id;
  draft.issued_at = clock + issued_from_now;
  draft.expires_at = clock + expires_from_now;
  return draft;
}

// Debian 12's libfaketime for 32-bit targets replaces only the 32-bit clock_gettime; a build
// with 64-bit times calls __clock_gettime64, which it leaves alone, so the clock cannot be
// moved from outside there.
constexpr bool kClockOutOfLibfaketimeReach = sizeof(long) == 4 && sizeof(time_t) == 8;
constexpr const char* kOutOfReach =
    "libfaketime for 32-bit targets fakes only the 32-bit clock_gettime, not the "
    "__clock_gettime64 a build with 64-bit times calls";

TEST(ClockJumpE2eTest, JumpsBetweenCyclesReuseNoSequenceAndKeepVerificationWindowsExact) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "libfaketime deadlocks in an AddressSanitizer process at start-up";
  }
  if (!std::filesystem::exists(kLibFaketime)) {
    GTEST_SKIP() << kLibFaketime << " is missing (Debian package faketime)";
  }
  if (kClockOutOfLibfaketimeReach) GTEST_SKIP() << kOutOfReach;
  E2eFixture fx;
  const auto offset_file = fx.state_dir().parent_path() / "clock-offset";
  support::write_file(offset_file, "+0\n");
  // libfaketime reads the offset file at every clock call; the monotonic clock, which times
  // the pause, keeps running true.
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "2"},
                             {"LD_PRELOAD", kLibFaketime},
                             {"FAKETIME_TIMESTAMP_FILE", offset_file.string()},
                             {"FAKETIME_NO_CACHE", "1"},
                             {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}));

  // Each step: once cycle `n` has delivered its batch, shift the clock and script the next
  // poll against the shifted time, well within the 2 s pause before that poll.
  const struct {
    const char* offset;
    std::chrono::seconds shift;
  } jumps[] = {{"-3d\n", -std::chrono::hours(72)}, {"+400d\n", std::chrono::hours(9600)}};
  std::vector<CommandDraft> executed;
  std::vector<std::pair<CommandDraft, std::string>> refused;  // with the reason
  int n = 0;
  for (std::size_t step = 0; step < std::size(jumps); ++step) {
    ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", step}}))
        << agent.output_so_far();
    support::write_file(offset_file, jumps[step].offset);
    const base::Timestamp shifted = sys::now_utc() + jumps[step].shift;
    // Real time is now far outside the shifted clock's reach; the windows around the shifted
    // time leave 10 s or more for the next poll to come.
    const base::Timestamp real = sys::now_utc();
    const std::vector<std::pair<CommandDraft, const char*>> plan = {
        {action(++n, shifted, -60s, 600s), nullptr},
        {action(++n, shifted, 50s, 600s), nullptr},  // within the 60 s allowance
        {action(++n, shifted, 70s, 600s), "remote action was issued too far in the future"},
        {action(++n, shifted, -600s, -1s), "remote action has expired"},
        {action(++n, real, -60s, 600s), jumps[step].shift.count() < 0
                                            ? "remote action was issued too far in the future"
                                            : "remote action has expired"},
    };
    std::vector<std::string> envelopes;
    for (const auto& [draft, reason] : plan) {
      envelopes.push_back(support::signed_envelope(draft, fx.signer()));
      support::accept_action(fx.backend(), draft.action_id);
      if (reason == nullptr) {
        executed.push_back(draft);
      } else {
        refused.emplace_back(draft, reason);
      }
    }
    fx.backend().enqueue("GET", std::string(support::kRemoteActionsPath),
                         support::ScriptedResponse(
                             200, support::poll_reply(E2eFixture::kSigningKeyId,
                                                      fx.signer().public_key_text(), envelopes)));
  }
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 30s, {{"sequence", 2}}))
      << agent.output_so_far();
  stop_in_pause(agent, 30s);
  const AgentExit exit = agent.wait(30s);
  ASSERT_EQ(exit.status, 0) << exit.err;

  // Batches carry the shifted collection time, yet numbers go on 0, 1, 2 in upload order.
  const auto uploads = fx.requests_to("/api/v1/agent/telemetry");
  ASSERT_GE(uploads.size(), 3U);
  const base::Timestamp now = sys::now_utc();
  const std::chrono::hours expected_shift[] = {0h, -72h, 9600h};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto batch = model::read_telemetry_batch(uploads[i].body);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->sequence_number, i);
    const auto off = batch->collected_at - (now + expected_shift[i]);
    EXPECT_LT(std::chrono::abs(off), 5min) << "batch " << i;
  }
  std::vector<std::string> log = exit.lines();
  EXPECT_TRUE(BatchLedger(fx, log).holds());

  for (const auto& draft : executed) {
    EXPECT_EQ(fx.requests_to(support::started_path(draft.action_id)).size(), 1U) << draft.action_id;
    const auto results = fx.requests_to(support::result_path(draft.action_id));
    ASSERT_EQ(results.size(), 1U) << draft.action_id;
    EXPECT_NE(results[0].body.find("\"status\":\"succeeded\""), std::string::npos)
        << results[0].body;
  }
  for (const auto& [draft, reason] : refused) {
    EXPECT_TRUE(fx.requests_to(support::started_path(draft.action_id)).empty()) << draft.action_id;
    const auto results = fx.requests_to(support::result_path(draft.action_id));
    ASSERT_EQ(results.size(), 1U) << draft.action_id;
    const auto body = nlohmann::json::parse(results[0].body);
    EXPECT_EQ(body["status"], "rejected") << draft.action_id;
    EXPECT_EQ(body["error_code"], "COMMAND_VERIFICATION_FAILED");
    EXPECT_EQ(body["error_message"], reason) << draft.action_id;
  }
}

// A clock past 2038-01-19T03:14:07Z, the last second a 32-bit time_t holds: the batch's
// collection time and the actions' validity windows follow it exactly.
TEST(ClockJumpE2eTest, AfterJanuary2038) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "libfaketime deadlocks in an AddressSanitizer process at start-up";
  }
  if (!std::filesystem::exists(kLibFaketime)) {
    GTEST_SKIP() << kLibFaketime << " is missing (Debian package faketime)";
  }
  if (kClockOutOfLibfaketimeReach) GTEST_SKIP() << kOutOfReach;
  // Whole days from now to 2040-02-29T00:00:00Z.
  const auto target = base::Timestamp{std::chrono::seconds{2'214'086'400}};
  const auto days = std::chrono::floor<std::chrono::days>(target - sys::now_utc()).count();
  ASSERT_GT(days, 0);
  const auto shift = std::chrono::days{days};
  E2eFixture fx;
  const auto offset_file = fx.state_dir().parent_path() / "clock-offset";
  support::write_file(offset_file, "+" + std::to_string(days) + "d\n");

  const base::Timestamp shifted = sys::now_utc() + shift;
  const base::Timestamp real = sys::now_utc();
  const std::vector<std::pair<CommandDraft, const char*>> plan = {
      {action(1, shifted, -60s, 600s), nullptr},
      {action(2, shifted, 70s, 600s), "remote action was issued too far in the future"},
      {action(3, shifted, -600s, -1s), "remote action has expired"},
      {action(4, real, -60s, 600s), "remote action has expired"},
  };
  std::vector<std::string> envelopes;
  for (const auto& [draft, reason] : plan) {
    envelopes.push_back(support::signed_envelope(draft, fx.signer()));
    support::accept_action(fx.backend(), draft.action_id);
  }
  fx.backend().enqueue("GET", std::string(support::kRemoteActionsPath),
                       support::ScriptedResponse(
                           200, support::poll_reply(E2eFixture::kSigningKeyId,
                                                    fx.signer().public_key_text(), envelopes)));
  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "2"},
                             {"LD_PRELOAD", kLibFaketime},
                             {"FAKETIME_TIMESTAMP_FILE", offset_file.string()},
                             {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}));
  ASSERT_TRUE(agent.wait_for_event("telemetry_batch_accepted", 60s, {{"sequence", 1}}))
      << agent.output_so_far();
  stop_in_pause(agent, 30s);
  const AgentExit exit = agent.wait(30s);
  ASSERT_EQ(exit.status, 0) << exit.err;

  const auto uploads = fx.requests_to("/api/v1/agent/telemetry");
  ASSERT_GE(uploads.size(), 2U);
  for (const auto& upload : uploads) {
    const auto batch = model::read_telemetry_batch(upload.body);
    ASSERT_TRUE(batch);
    EXPECT_LT(std::chrono::abs(batch->collected_at - (sys::now_utc() + shift)), 5min)
        << upload.body;
    EXPECT_EQ(base::format_rfc3339(batch->collected_at).substr(0, 8), "2040-02-") << upload.body;
  }
  for (const auto& [draft, reason] : plan) {
    const auto results = fx.requests_to(support::result_path(draft.action_id));
    ASSERT_EQ(results.size(), 1U) << draft.action_id;
    const auto body = nlohmann::json::parse(results[0].body);
    if (reason == nullptr) {
      EXPECT_EQ(body["status"], "succeeded") << results[0].body;
    } else {
      EXPECT_EQ(body["status"], "rejected") << draft.action_id;
      EXPECT_EQ(body["error_message"], reason) << draft.action_id;
    }
  }
}

}  // namespace
}  // namespace larkspire::test
