// Remote actions: the poll reply, the signed envelopes, the command inside a payload, and
// what the agent reports back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/free_form.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "base/uuid.h"

namespace larkspire::model {

enum class RemoteActionType : std::uint8_t {
  kDiagnosticsCollect,
  kConfigurationRefresh,
  kServiceRestart,
  kProcessTerminate,
  kAgentRestart,
};

// Every action type, in wire order.
inline constexpr std::array kRemoteActionTypes = {
    RemoteActionType::kDiagnosticsCollect, RemoteActionType::kConfigurationRefresh,
    RemoteActionType::kServiceRestart,     RemoteActionType::kProcessTerminate,
    RemoteActionType::kAgentRestart,
};

// The wire text: "diagnostics.collect", "configuration.refresh", "service.restart",
// "process.terminate", "agent.restart".
std::string_view to_string(RemoteActionType type);
// Exactly one of the wire texts; anything else fails with "unknown variant `x`, expected one
// of ...".
base::Result<RemoteActionType> parse_remote_action_type(std::string_view text);

enum class AgentActionResultStatus : std::uint8_t { kSucceeded, kFailed, kRejected };

// The wire text: "succeeded", "failed", "rejected".
std::string_view to_string(AgentActionResultStatus status);
// The form log events show: "Succeeded", "Failed", "Rejected".
std::string_view debug_name(AgentActionResultStatus status);
// Exactly one of the lower-case wire texts.
base::Result<AgentActionResultStatus> parse_agent_action_result_status(std::string_view text);

struct SignedRemoteAction {
  base::Uuid action_id;
  base::Uuid nonce;
  std::string payload;    // the encoded RemoteActionCommand
  std::string signature;  // over the payload

  friend bool operator==(const SignedRemoteAction&, const SignedRemoteAction&) = default;
};

// The reply of the remote-action poll.
struct AgentRemoteActionBatch {
  base::Timestamp server_time;
  std::string signing_key_id;
  std::string signing_public_key;
  std::vector<SignedRemoteAction> actions;

  friend bool operator==(const AgentRemoteActionBatch&, const AgentRemoteActionBatch&) = default;
};

// The command carried inside a signed payload; read only, never written by the agent.
struct RemoteActionCommand {
  std::uint8_t protocol_version = 0;
  base::Uuid action_id;
  base::Uuid nonce;
  base::Uuid device_id;
  RemoteActionType action_type = RemoteActionType::kDiagnosticsCollect;
  base::FreeForm parameters;  // required; null is a value
  base::Timestamp issued_at;
  base::Timestamp expires_at;

  friend bool operator==(const RemoteActionCommand&, const RemoteActionCommand&) = default;
};

struct AgentActionStarted {
  base::Uuid nonce;
};

// Reported to the backend and kept in the action receipts of the identity file.
struct AgentActionResult {
  base::Uuid nonce;
  AgentActionResultStatus status = AgentActionResultStatus::kSucceeded;
  base::FreeForm result;                     // always written, null included; missing reads as null
  std::optional<std::string> error_code;     // omitted when absent
  std::optional<std::string> error_message;  // omitted when absent

  friend bool operator==(const AgentActionResult&, const AgentActionResult&) = default;
};

// The backend's acknowledgement of a started or result submission.
struct AgentActionAccepted {
  base::Uuid action_id;
  bool duplicate = false;

  friend bool operator==(const AgentActionAccepted&, const AgentActionAccepted&) = default;
};

// Compact JSON bodies.
std::string write_json(const AgentActionStarted& started);
std::string write_json(const AgentActionResult& result);
// Into a larger document, in the writer's layout (the identity file is indented):
// "nonce", "status", "result", then "error_code" and "error_message" when present.
void write_json(base::JsonWriter& w, const AgentActionResult& result);

// The command from the decoded payload bytes.
base::Result<RemoteActionCommand> read_remote_action_command(std::string_view payload);

base::Result<void> read_into(const base::JsonValue& value, RemoteActionType& out);
base::Result<void> read_into(const base::JsonValue& value, AgentActionResultStatus& out);
base::Result<void> read_into(const base::JsonValue& value, SignedRemoteAction& out);
base::Result<void> read_into(const base::JsonValue& value, AgentRemoteActionBatch& out);
base::Result<void> read_into(const base::JsonValue& value, RemoteActionCommand& out);
base::Result<void> read_into(const base::JsonValue& value, AgentActionResult& out);
base::Result<void> read_into(const base::JsonValue& value, AgentActionAccepted& out);

}  // namespace larkspire::model
