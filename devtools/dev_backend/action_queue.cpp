/*
 * Keeps remote actions as rows of the actions table and moves them through their life with SQL.
 * Queueing builds a JSON command, signs its exact bytes and stores both; polling returns those
 * stored bytes for rows that are still open; a start or a result looks the row up and updates it
 * within one transaction. Nothing is kept in memory between calls, so the time and status columns
 * carry the state, and the state shown to people is worked out from them and the caller's clock.
 */
#include "dev_backend/action_queue.h"

#include <algorithm>
#include <span>

#include "base/base64url.h"
#include "base/json_writer.h"
#include "dev_backend/store_time.h"
#include "sys/os_random.h"

namespace larkspire::devtools::dev_backend {
namespace {

// The signed payload: the command members in their wire order.
std::string command_json(const ActionRecord& action, const base::Uuid& device_id,
                         const base::FreeForm& parameters) {
  // The signature covers exactly these bytes, so changing the order, names or formatting of the
  // members changes what is signed.
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  w.key("protocol_version");
  w.u64(1);
  w.key("action_id");
  w.uuid(action.action_id);
  w.key("nonce");
  w.uuid(action.nonce);
  w.key("device_id");
  w.uuid(device_id);
  w.key("action_type");
  w.string(action.action_type);
  w.key("parameters");
  w.value(parameters);
  w.key("issued_at");
  w.timestamp(action.issued_at);
  w.key("expires_at");
  w.timestamp(action.expires_at);
  w.end_object();
  return out;
}

// The null test comes first so that an unset time stays empty instead of being converted into a
// timestamp.
std::optional<base::Timestamp> optional_time(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return from_stored(row.integer(column));
}

}  // namespace

// The order of the tests decides: a reported status wins even after the expiry, and expiry wins
// over a start. An action issued at 12:00 and started at 12:05 without a result reads "started"
// until 12:10 and "expired" from exactly 12:10 on, which matches the strict comparison in
// pending().
std::string ActionRecord::state(base::Timestamp now) const {
  if (status) return *status;
  if (expires_at <= now) return "expired";
  return started_at ? "started" : "queued";
}

base::Result<ActionRecord> ActionQueue::queue(const base::Uuid& device_id,
                                              model::RemoteActionType type,
                                              const base::FreeForm& parameters,
                                              const SigningKey& key, base::Timestamp now) {
  ActionRecord action;
  action.action_id = sys::new_uuid_v4();
  action.nonce = sys::new_uuid_v4();
  action.action_type = std::string(model::to_string(type));
  action.issued_at = now;
  action.expires_at = now + kActionValidity;
  action.parameters = base::compact_json(parameters);

  // Signing comes before the insert, so a failed signature leaves no row behind.
  const std::string payload = command_json(action, device_id, parameters);
  // This points into payload, which must stay alive and unchanged until the insert has encoded it;
  // otherwise the stored payload and the signature would no longer belong together.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  const std::string signature = LK_TRY(key.sign(std::span(bytes, payload.size())));
  Statement insert = LK_TRY(db_.prepare(
      "INSERT INTO actions (action_id, device_id, nonce, action_type, parameters, issued_at, "
      "expires_at, payload, signature) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  LK_TRY(insert.bind(1, action.action_id.to_string())
             .bind(2, device_id.to_string())
             .bind(3, action.nonce.to_string())
             .bind(4, action.action_type)
             .bind(5, action.parameters)
             .bind(6, to_stored(action.issued_at))
             .bind(7, to_stored(action.expires_at))
             .bind(8, base::base64url_encode(std::span(bytes, payload.size())))
             .bind(9, signature)
             .run());
  return action;
}

base::Result<std::vector<model::SignedRemoteAction>> ActionQueue::pending(
    const base::Uuid& device_id, base::Timestamp now, std::uint64_t limit) {
  // A limit of 5 gives at most 5 rows and a limit of 5000 at most 100. Taking the minimum before
  // the cast also keeps a huge unsigned limit from becoming a negative LIMIT, which SQLite treats
  // as no limit.
  constexpr std::uint64_t kMostPerPoll = 100;
  // started_at is not tested, so an acknowledged action is handed out again until it has a result
  // or expires. rowid settles the order of actions issued at the same time.
  Statement select = LK_TRY(db_.prepare(
      "SELECT action_id, nonce, payload, signature FROM actions WHERE device_id = ? AND "
      "completed_at IS NULL AND expires_at > ? ORDER BY issued_at, rowid LIMIT ?"));
  select.bind(1, device_id.to_string())
      .bind(2, to_stored(now))
      .bind(3, static_cast<std::int64_t>(std::min(limit, kMostPerPoll)));
  std::vector<model::SignedRemoteAction> actions;
  while (LK_TRY(select.step())) {
    actions.push_back({LK_TRY(base::Uuid::parse(select.text(0))),
                       LK_TRY(base::Uuid::parse(select.text(1))), select.text(2), select.text(3)});
  }
  return actions;
}

// Matching on the device too makes another device's action look the same as one that does not
// exist.
base::Result<std::optional<ActionQueue::Lookup>> ActionQueue::find(const base::Uuid& device_id,
                                                                   const base::Uuid& action_id) {
  Statement select = LK_TRY(db_.prepare(
      "SELECT nonce, started_at IS NOT NULL, completed_at IS NOT NULL FROM actions "
      "WHERE device_id = ? AND action_id = ?"));
  select.bind(1, device_id.to_string()).bind(2, action_id.to_string());
  if (!LK_TRY(select.step())) return std::nullopt;
  return Lookup{LK_TRY(base::Uuid::parse(select.text(0))), select.integer(1) != 0,
                select.integer(2) != 0};
}

base::Result<Submission> ActionQueue::mark_started(const base::Uuid& device_id,
                                                   const base::Uuid& action_id,
                                                   const base::Uuid& nonce, base::Timestamp now) {
  // The check and the update share one transaction, and the early returns below leave before
  // anything is written.
  Transaction transaction = LK_TRY(Transaction::begin(db_));
  const auto found = LK_TRY(find(device_id, action_id));
  if (!found) return Submission::kUnknownAction;
  if (found->nonce != nonce) return Submission::kNonceMismatch;
  if (found->started) return Submission::kDuplicate;
  Statement update = LK_TRY(db_.prepare("UPDATE actions SET started_at = ? WHERE action_id = ?"));
  LK_TRY(update.bind(1, to_stored(now)).bind(2, action_id.to_string()).run());
  LK_TRY(transaction.commit());
  return Submission::kAccepted;
}

base::Result<Submission> ActionQueue::record_result(const base::Uuid& device_id,
                                                    const base::Uuid& action_id,
                                                    const model::AgentActionResult& result,
                                                    base::Timestamp now) {
  Transaction transaction = LK_TRY(Transaction::begin(db_));
  const auto found = LK_TRY(find(device_id, action_id));
  if (!found) return Submission::kUnknownAction;
  if (found->nonce != result.nonce) return Submission::kNonceMismatch;
  // Only completion is tested, so a result is accepted even when no start was recorded.
  if (found->completed) return Submission::kDuplicate;
  std::string result_text;
  base::JsonWriter(result_text).value(result.result);
  // completed_at and status are set together: the row leaves pending() and state() begins to
  // return the reported status in the same step.
  Statement update = LK_TRY(db_.prepare(
      "UPDATE actions SET completed_at = ?, status = ?, result = ?, error_code = ?, "
      "error_message = ? WHERE action_id = ?"));
  LK_TRY(update.bind(1, to_stored(now))
             .bind(2, model::to_string(result.status))
             .bind(3, result_text)
             .bind_optional(4, result.error_code)
             .bind_optional(5, result.error_message)
             .bind(6, action_id.to_string())
             .run());
  LK_TRY(transaction.commit());
  return Submission::kAccepted;
}

base::Result<std::vector<ActionRecord>> ActionQueue::list(const base::Uuid& device_id) {
  // The column numbers below follow this select list and count from 0, while bind positions count
  // from 1. A column added in the middle shifts those after it.
  Statement select = LK_TRY(db_.prepare(
      "SELECT action_id, nonce, action_type, parameters, issued_at, expires_at, started_at, "
      "completed_at, status, result, error_code, error_message FROM actions "
      "WHERE device_id = ? ORDER BY issued_at DESC, rowid DESC"));
  select.bind(1, device_id.to_string());
  std::vector<ActionRecord> actions;
  while (LK_TRY(select.step())) {
    ActionRecord a;
    a.action_id = LK_TRY(base::Uuid::parse(select.text(0)));
    a.nonce = LK_TRY(base::Uuid::parse(select.text(1)));
    a.action_type = select.text(2);
    a.parameters = select.text(3);
    a.issued_at = from_stored(select.integer(4));
    a.expires_at = from_stored(select.integer(5));
    a.started_at = optional_time(select, 6);
    a.completed_at = optional_time(select, 7);
    a.status = select.optional_text(8);
    a.result = select.optional_text(9);
    a.error_code = select.optional_text(10);
    a.error_message = select.optional_text(11);
    actions.push_back(std::move(a));
  }
  return actions;
}

}  // namespace larkspire::devtools::dev_backend
