// Remote actions: queued as signed commands, handed out by the poll until a result arrives
// or they expire, then acknowledged and completed by the agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/free_form.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "dev_backend/database.h"
#include "dev_backend/signing_key.h"
#include "model/remote_action.h"

namespace larkspire::devtools::dev_backend {

inline constexpr std::chrono::minutes kActionValidity{10};

struct ActionRecord {
  base::Uuid action_id;
  base::Uuid nonce;
  std::string action_type;
  std::string parameters;  // compact JSON
  base::Timestamp issued_at;
  base::Timestamp expires_at;
  std::optional<base::Timestamp> started_at;
  std::optional<base::Timestamp> completed_at;
  std::optional<std::string> status;  // "succeeded", "failed", "rejected"
  std::optional<std::string> result;  // compact JSON
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  // "queued", "started", "expired" or the reported status.
  [[nodiscard]] std::string state(base::Timestamp now) const;
};

// What became of an acknowledgement or a result the agent sent.
enum class Submission : std::uint8_t { kAccepted, kDuplicate, kUnknownAction, kNonceMismatch };

class ActionQueue {
 public:
  explicit ActionQueue(Database& db) : db_(db) {}

  // Signs and queues a command: protocol 1, fresh action id and nonce, valid from now for
  // ten minutes.
  base::Result<ActionRecord> queue(const base::Uuid& device_id, model::RemoteActionType type,
                                   const base::FreeForm& parameters, const SigningKey& key,
                                   base::Timestamp now);

  // Unexpired actions without a result, oldest first, at most `limit`.
  base::Result<std::vector<model::SignedRemoteAction>> pending(const base::Uuid& device_id,
                                                               base::Timestamp now,
                                                               std::uint64_t limit);

  base::Result<Submission> mark_started(const base::Uuid& device_id, const base::Uuid& action_id,
                                        const base::Uuid& nonce, base::Timestamp now);
  // The first result counts; a repeated one (a replay from the agent's receipt) is a
  // duplicate and changes nothing.
  base::Result<Submission> record_result(const base::Uuid& device_id, const base::Uuid& action_id,
                                         const model::AgentActionResult& result,
                                         base::Timestamp now);

  // Newest first.
  base::Result<std::vector<ActionRecord>> list(const base::Uuid& device_id);

 private:
  // The stored nonce and whether a start/result is recorded, for an action of this device.
  struct Lookup {
    base::Uuid nonce;
    bool started = false;
    bool completed = false;
  };
  base::Result<std::optional<Lookup>> find(const base::Uuid& device_id,
                                           const base::Uuid& action_id);

  Database& db_;
};

}  // namespace larkspire::devtools::dev_backend
