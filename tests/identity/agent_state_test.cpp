/*
 * Tests AgentState in memory, without files or a process, in its three jobs: deriving the public
 * key from the stored seed text, deciding which command signing keys to trust, and keeping a
 * bounded list of action receipts. Receipts are looked up by the nonce inside their result, not by
 * action id. The helpers build ids and results from small numbers, so a test can construct the
 * complete list it expects and compare order and content at once. The list tests rest on two
 * limits, 512 receipts in all and 64 refusals among them.
 */
#include "identity/agent_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "support/result_matchers.h"

namespace larkspire::identity {

// Failure messages show receipts by their identifiers and status, not as raw bytes.
void PrintTo(const ActionReceipt& receipt, std::ostream* os) {
  *os << receipt.action_id.to_string() << "/" << receipt.result.nonce.to_string() << "/"
      << model::debug_name(receipt.result.status);
}

namespace {

using support::FailsWith;
using support::IsOk;
using Keys = std::map<std::string, std::string>;

// Writes n into the last four bytes, highest byte first, so different numbers give different ids.
// For example, 300 puts 1 in byte 14 and 44 in byte 15.
base::Uuid id(std::uint32_t n) {
  base::Uuid out;
  out.bytes[12] = static_cast<std::uint8_t>(n >> 24U);
  out.bytes[13] = static_cast<std::uint8_t>(n >> 16U);
  out.bytes[14] = static_cast<std::uint8_t>(n >> 8U);
  out.bytes[15] = static_cast<std::uint8_t>(n);
  return out;
}

model::AgentActionResult result_for(
    std::uint32_t nonce, std::string output = "done",
    model::AgentActionResultStatus status = model::AgentActionResultStatus::kSucceeded) {
  model::AgentActionResult result;
  result.nonce = id(nonce);
  result.status = status;
  result.result = base::FreeForm::object({{"output", std::move(output)}});
  return result;
}

// Unlike result_for, this has an empty result object and carries an error code and message, as a
// command that failed verification does.
model::AgentActionResult refusal_for(std::uint32_t nonce) {
  model::AgentActionResult result;
  result.nonce = id(nonce);
  result.status = model::AgentActionResultStatus::kRejected;
  result.result = base::FreeForm::object();
  result.error_code = "COMMAND_VERIFICATION_FAILED";
  result.error_message = "remote-action signature verification failed";
  return result;
}

TEST(AgentStateKeyTest, Rfc8032SeedGivesItsPublicKeyOnEveryCall) {
  AgentState state;
  state.signing_key = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";  // RFC 8032 TEST 1
  const auto first = state.public_key();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(*first, "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
  EXPECT_EQ(state.public_key().value(), *first);
  // Encoding the decoded seed must give back the stored text, so the key pair really comes from
  // that seed and no characters were lost or normalised.
  EXPECT_EQ(base::base64url_encode(state.signing_key_pair()->seed()), state.signing_key);
}

TEST(AgentStateKeyTest, MalformedSeedsAreRefusedWithTheirReason) {
  const std::string good = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
  const std::string not_base64 = "stored agent signing key is not valid base64url";
  const std::string bad_length = "stored agent signing key has an invalid length";
  struct Case {
    std::string text;
    std::string message;
    std::string cause;
  };
  // A 32-byte seed takes 43 characters without padding, so the added equals sign stands at offset
  // 43. The last character carries six bits of which only four belong to the seed; the other two
  // must be zero, and B, with value 1, breaks that. The plus sign belongs to the standard
  // alphabet, not the URL one. Empty text is valid base64url for zero bytes, so it fails by
  // length. The symbol numbers in the causes are ASCII codes.
  const Case cases[] = {
      {base::base64url_encode(std::vector<std::uint8_t>(31, 7)), bad_length, ""},
      {base::base64url_encode(std::vector<std::uint8_t>(33, 7)), bad_length, ""},
      {"", bad_length, ""},
      {good + "=", not_base64, "Invalid symbol 61, offset 43."},
      {good.substr(0, 42) + "B", not_base64, "Invalid last symbol 66, offset 42."},
      {"nWGxne+9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A", not_base64, "Invalid symbol 43, offset 6."},
  };
  for (const auto& c : cases) {
    AgentState state;
    state.signing_key = c.text;
    const auto pair = state.signing_key_pair();
    const auto public_key = state.public_key();
    ASSERT_FALSE(pair) << c.text;
    ASSERT_FALSE(public_key) << c.text;
    // Both ways to the key must report the same error: public_key may not hide or wrap the reason
    // that signing_key_pair gives.
    for (const auto& error : {pair.error(), public_key.error()}) {
      EXPECT_EQ(error.message(), c.message) << c.text;
      if (c.cause.empty()) {
        // A chain of one is the message alone, without a cause; the decoder's reason would be the
        // second entry.
        EXPECT_EQ(error.chain().size(), 1U) << c.text;
      } else {
        ASSERT_EQ(error.chain().size(), 2U) << c.text;
        EXPECT_EQ(error.chain()[1], c.cause) << c.text;
      }
    }
  }
}

TEST(AgentStateTrustTest, DecisionTable) {
  const std::string pin_mismatch = "remote-action signing key does not match the configured pin";
  const std::string changed = "trusted remote-action signing key changed unexpectedly";
  const std::string unknown =
      "unknown remote-action signing key; configure an explicit key pin for rotation";
  struct Case {
    const char* name;
    Keys before;
    std::string key_id;
    std::string key;
    std::optional<std::string> pin;
    std::string error;  // empty: success
    Keys after;         // on failure the map must equal `before`
  };
  const Keys one{{"k1", "A"}};
  // A given pin decides first: the key must equal it exactly, and is then stored under its id, new
  // or known. Without a pin, an empty map takes the first pair as it is, a known id needs the same
  // key, and an unknown id is refused once the map holds anything. So pin B refuses key A even
  // where k1 already maps to A.
  const Case cases[] = {
      {"first use, even invalid text",
       {},
       "k1",
       "not base64!",
       std::nullopt,
       "",
       {{"k1", "not base64!"}}},
      {"known pair", one, "k1", "A", std::nullopt, "", one},
      {"known id, other key", one, "k1", "B", std::nullopt, changed, one},
      {"key text is case-sensitive", one, "k1", "a", std::nullopt, changed, one},
      {"same key under a new id", one, "k2", "A", std::nullopt, unknown, one},
      {"id is case-sensitive", one, "K1", "A", std::nullopt, unknown, one},
      {"pin rotates a known id", one, "k1", "B", "B", "", {{"k1", "B"}}},
      {"pin adds a new id", one, "k2", "B", "B", "", {{"k1", "A"}, {"k2", "B"}}},
      {"pin on empty map", {}, "k1", "B", "B", "", {{"k1", "B"}}},
      {"pin differs from trusted pair", one, "k1", "A", "B", pin_mismatch, one},
      {"pin differs on empty map", {}, "k1", "A", "B", pin_mismatch, {}},
      {"pin is not trimmed", {}, "k1", "B", "B ", pin_mismatch, {}},
  };
  for (const auto& c : cases) {
    AgentState state;
    state.trusted_command_keys = c.before;
    const auto outcome = state.trust_command_key(c.key_id, c.key, c.pin);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << c.name << ": " << outcome.error().message();
    } else {
      EXPECT_THAT(outcome, FailsWith(c.error)) << c.name;
    }
    EXPECT_EQ(state.trusted_command_keys, c.after) << c.name;
  }
}

TEST(AgentStateTrustTest, RotationByPinThenUnpinnedUseAcceptsOnlyTheNewKey) {
  AgentState state;
  ASSERT_TRUE(state.trust_command_key("k1", "old", std::nullopt));
  // The pin replaces the key under the same id instead of adding a second one. That is why the new
  // key needs no pin afterwards and the old one is refused.
  ASSERT_TRUE(state.trust_command_key("k1", "new", "new"));
  EXPECT_TRUE(state.trust_command_key("k1", "new", std::nullopt));
  EXPECT_FALSE(state.trust_command_key("k1", "old", std::nullopt));
  EXPECT_EQ(state.trusted_command_keys, (Keys{{"k1", "new"}}));
}

TEST(AgentStateReceiptTest, LookupFindsTheFirstReceiptOfANonce) {
  AgentState state;
  EXPECT_FALSE(state.action_receipt(id(1)));
  // Nonce 1 appears twice with different action ids, so the result shows which receipt the lookup
  // picks.
  state.action_receipts = {{id(100), result_for(1, "a")},
                           {id(101), result_for(2, "b")},
                           {id(102), result_for(1, "c")}};  // only from an edited file
  const auto found = state.action_receipt(id(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->action_id, id(100));
  EXPECT_FALSE(state.action_receipt(id(3)));
  EXPECT_FALSE(state.action_receipt(id(100)));  // action ids do not identify receipts
}

TEST(AgentStateReceiptTest, RecordingAKnownNonceReplacesTheFirstOneWhereItStands) {
  AgentState state;
  state.action_receipts = {
      {id(100), result_for(1, "a")}, {id(101), result_for(2, "b")}, {id(102), result_for(1, "c")}};
  state.record_action_result(id(200), result_for(1, "again"));

  ASSERT_EQ(state.action_receipts.size(), 3U);
  // The whole receipt is replaced, action id included, but it keeps its position. Moving it to the
  // end would change which receipt counts as the oldest.
  EXPECT_EQ(state.action_receipts[0], (ActionReceipt{id(200), result_for(1, "again")}));
  EXPECT_EQ(state.action_receipts[1], (ActionReceipt{id(101), result_for(2, "b")}));
  EXPECT_EQ(state.action_receipts[2], (ActionReceipt{id(102), result_for(1, "c")}));
}

// A refusal is reported, but never takes the place of a receipt already kept for its nonce:
// a backend that cannot sign could otherwise erase the record of an executed action.
TEST(AgentStateReceiptTest, ARefusalOfAKnownNonceIsNotRecorded) {
  // The kept status makes no difference: even an earlier refusal is not replaced by a later one
  // for the same nonce.
  for (const auto kept :
       {model::AgentActionResultStatus::kSucceeded, model::AgentActionResultStatus::kFailed,
        model::AgentActionResultStatus::kRejected}) {
    SCOPED_TRACE(model::debug_name(kept));
    AgentState state;
    state.action_receipts = {{id(100), result_for(1, "a", kept)}, {id(101), result_for(2)}};
    const auto before = state.action_receipts;
    state.record_action_result(id(200), refusal_for(1));
    EXPECT_EQ(state.action_receipts, before);
  }
}

TEST(AgentStateReceiptTest, NewNoncesAppendAndTheCapDropsExactlyTheOldest) {
  // Fills the list through record_action_result with nonces 0 to count - 1, oldest first, so the
  // front nonce tells how many receipts have been dropped.
  const auto filled = [](std::uint32_t count) {
    AgentState state;
    for (std::uint32_t i = 0; i < count; ++i) state.record_action_result(id(i), result_for(i));
    return state;
  };

  AgentState below = filled(511);
  below.record_action_result(id(9000), result_for(9000));
  ASSERT_EQ(below.action_receipts.size(), 512U);
  EXPECT_EQ(below.action_receipts.front().result.nonce, id(0));

  AgentState full = filled(512);
  full.record_action_result(id(9000), result_for(9000));
  ASSERT_EQ(full.action_receipts.size(), 512U);
  EXPECT_EQ(full.action_receipts.front().result.nonce, id(1));
  EXPECT_EQ(full.action_receipts.back(), (ActionReceipt{id(9000), result_for(9000)}));

  // A known nonce in a full list replaces in place; nothing is dropped.
  full.record_action_result(id(9001), result_for(5, "again"));
  ASSERT_EQ(full.action_receipts.size(), 512U);
  EXPECT_EQ(full.action_receipts.front().result.nonce, id(1));
  // Nonce 0 has left, so nonce 5 now stands at index 4.
  EXPECT_EQ(full.action_receipts[4].action_id, id(9001));

  // More than the cap (an older or edited file): the length holds, one out per one in.
  AgentState over;
  // Pushes straight into the list, because recording would stop it from growing past 512. The two
  // new receipts then drop nonces 0 and 1, which leaves 600 with nonce 2 in front.
  for (std::uint32_t i = 0; i < 600; ++i) over.action_receipts.push_back({id(i), result_for(i)});
  over.record_action_result(id(9000), result_for(9000));
  over.record_action_result(id(9001), result_for(9001));
  ASSERT_EQ(over.action_receipts.size(), 600U);
  EXPECT_EQ(over.action_receipts.front().result.nonce, id(2));
  EXPECT_EQ(over.action_receipts.back().result.nonce, id(9001));
}

// The nonces first..first+count-1.
std::vector<std::uint32_t> nonces(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

// Which receipt makes room for a new one once the list is full: the oldest receipt, except
// that a new refusal meeting 64 kept refusals pushes out the oldest refusal; never the new one.
TEST(AgentStateReceiptTest, FullListDropsByTheRefusalShare) {
  // Lies outside the nonces 0 to 599 used below, so the new receipt does not match one already in
  // the list.
  constexpr std::uint32_t kNew = 9000;
  struct Case {
    const char* name;
    std::uint32_t size;                   // receipts 0..size-1, receipt i with nonce i
    std::vector<std::uint32_t> refusals;  // which of them are refusals
    bool new_is_refusal;
    std::optional<std::uint32_t> dropped;  // the nonce that leaves
  };
  // One rule covers the full lists: count the refusals with the new receipt included, and if there
  // are more than 64 the oldest refusal leaves, otherwise the oldest receipt. With 63 kept, a new
  // refusal makes 64 and nonce 0 leaves; with 64 kept it makes 65 and nonce 100 leaves. A new
  // execution adds nothing to the count, so it takes 65 kept refusals to push one out. A list
  // above the cap still loses just one receipt.
  const Case cases[] = {
      {"below the cap nothing leaves", 511, {3}, true, std::nullopt},
      {"only executed, a new execution", 512, {}, false, 0},
      {"only executed, a new refusal stays", 512, {}, true, 0},
      {"one refusal, a new execution", 512, {300}, false, 0},
      {"one refusal, a new refusal", 512, {300}, true, 0},
      {"63 refusals, a new refusal", 512, nonces(100, 63), true, 0},
      {"64 refusals, a new refusal", 512, nonces(100, 64), true, 100},
      {"64 refusals, a new execution", 512, nonces(100, 64), false, 0},
      {"the oldest receipt a refusal, a new execution", 512, {0, 1}, false, 0},
      {"loaded above the cap with 70 refusals", 600, nonces(500, 70), true, 500},
      {"loaded above the cap, only executed", 600, {}, false, 0},
      {"65 refusals, a new execution", 512, nonces(100, 65), false, 100},
      {"loaded above the cap with 70 refusals, a new execution", 600, nonces(500, 70), false, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto is_refusal = [&](std::uint32_t nonce) {
      return nonce == kNew
                 ? c.new_is_refusal
                 : std::find(c.refusals.begin(), c.refusals.end(), nonce) != c.refusals.end();
    };
    const auto receipt = [&](std::uint32_t nonce) {
      return ActionReceipt{id(nonce), is_refusal(nonce) ? refusal_for(nonce) : result_for(nonce)};
    };
    AgentState state;
    std::vector<ActionReceipt> want;
    for (std::uint32_t i = 0; i < c.size; ++i) state.action_receipts.push_back(receipt(i));
    for (std::uint32_t i = 0; i < c.size; ++i) {
      // An empty optional differs from every number, so in the case without a drop all the old
      // receipts are expected to stay.
      if (c.dropped != i) want.push_back(receipt(i));
    }
    want.push_back(receipt(kNew));

    state.record_action_result(id(kNew), receipt(kNew).result);
    EXPECT_EQ(state.action_receipts, want);
  }
}

// Refusals arriving at a full list of executed receipts: a few are kept like any receipt, and
// a flood costs at most the 64 oldest executed receipts.
TEST(AgentStateReceiptTest, RefusalsCostAtMostTheirShareOfExecutedReceipts) {
  struct Case {
    std::uint32_t refusals;
    std::uint32_t executed_left;  // the newest of the 512 executed receipts
    std::uint32_t refusals_left;  // the newest refusals
  };
  // The first 64 refusals each push out the oldest executed receipt, and 512 - 64 leaves 448. With
  // 100 refusals, the other 36 each push out the oldest refusal, so the ones left are numbers 36
  // to 99.
  for (const Case& c : {Case{2, 510, 2}, Case{64, 448, 64}, Case{100, 448, 64}}) {
    SCOPED_TRACE(c.refusals);
    AgentState state;
    for (std::uint32_t i = 0; i < 512; ++i) state.record_action_result(id(i), result_for(i));
    for (std::uint32_t i = 0; i < c.refusals; ++i) {
      state.record_action_result(id(10000 + i), refusal_for(10000 + i));
    }
    std::vector<ActionReceipt> want;
    for (std::uint32_t i = 512 - c.executed_left; i < 512; ++i) {
      want.push_back({id(i), result_for(i)});
    }
    for (std::uint32_t i = c.refusals - c.refusals_left; i < c.refusals; ++i) {
      want.push_back({id(10000 + i), refusal_for(10000 + i)});
    }
    EXPECT_EQ(state.action_receipts, want);
  }
}

// Refusals that came while the list was filling hold no more than their share once it is
// full: executed actions push them out, oldest first, until 64 are left.
TEST(AgentStateReceiptTest, RefusalsRecordedBeforeTheListFilledLeaveFirst) {
  AgentState state;
  std::vector<ActionReceipt> executed_before;
  for (std::uint32_t i = 0; i < 300; ++i) {
    state.record_action_result(id(i), result_for(i));
    executed_before.push_back({id(i), result_for(i)});
  }
  for (std::uint32_t i = 10000; i < 10212; ++i) state.record_action_result(id(i), refusal_for(i));
  ASSERT_EQ(state.action_receipts.size(), 512U);

  // Reads the list by reference, so each call counts its current content.
  const auto count = [&](model::AgentActionResultStatus status) {
    return std::count_if(state.action_receipts.begin(), state.action_receipts.end(),
                         [&](const ActionReceipt& r) { return r.result.status == status; });
  };
  const auto rejected = model::AgentActionResultStatus::kRejected;
  for (std::uint32_t i = 20000; i < 20003; ++i) state.record_action_result(id(i), result_for(i));
  EXPECT_EQ(count(rejected), 209);
  // Compares the first 300 places only. The executed receipts are older than the refusals, so
  // dropping by age alone would have removed three of them here.
  EXPECT_TRUE(
      std::equal(executed_before.begin(), executed_before.end(), state.action_receipts.begin()))
      << "three new actions pushed out executed receipts while 212 refusals were kept";

  // Down to the share, then the oldest receipt leaves again.
  for (std::uint32_t i = 20003; i < 20149; ++i) state.record_action_result(id(i), result_for(i));
  // 149 actions have now come in. The first 148 take the refusals from 212 down to 64, which
  // leaves nonces 10148 to 10211; the last one finds no refusal over the share and drops executed
  // receipt 0. That makes 299 + 64 + 149 = 512.
  std::vector<ActionReceipt> want(executed_before.begin() + 1, executed_before.end());
  for (std::uint32_t i = 10148; i < 10212; ++i) want.push_back({id(i), refusal_for(i)});
  for (std::uint32_t i = 20000; i < 20149; ++i) want.push_back({id(i), result_for(i)});
  EXPECT_EQ(state.action_receipts, want);
}

}  // namespace
}  // namespace larkspire::identity
