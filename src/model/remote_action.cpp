/*
 * Translates remote actions between JSON and records. A poll reply is read as a batch of signed
 * envelopes whose payload stays plain text; once the caller has decoded a payload,
 * read_remote_action_command turns it into a command. What the agent reports back goes out through
 * the write_json overloads, and results can also be read in again. The enums pass through name
 * tables indexed by their numeric value, used in both directions, so table order and enum order
 * must agree.
 */
#include "model/remote_action.h"

#include <array>
#include <utility>

#include "base/json_read.h"

namespace larkspire::model {
namespace {

// Position is meaning: entry 2, "service.restart", belongs to RemoteActionType::kServiceRestart,
// whose value is 2. Inserting or moving an enumerator needs the same change here.
constexpr std::array<std::string_view, 5> kActionTypes = {
    "diagnostics.collect", "configuration.refresh", "service.restart", "process.terminate",
    "agent.restart"};
// Catches a differing number of entries at compile time, but not a differing order.
static_assert(kActionTypes.size() == kRemoteActionTypes.size());
constexpr std::array<std::string_view, 3> kStatuses = {"succeeded", "failed", "rejected"};
// Indexed by the same status value as kStatuses, so both tables must change together.
constexpr std::array<std::string_view, 3> kStatusDebugNames = {"Succeeded", "Failed", "Rejected"};

// "unknown variant `x`, expected one of `a`, `b`".
template <std::size_t N>
base::Error unknown_variant(std::string_view text, const std::array<std::string_view, N>& names) {
  // The names are listed in table order, so the message follows the tables when an entry is added.
  std::string message = "unknown variant `" + std::string(text) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) {
      message += ", ";
    }
    message += "`" + std::string(names[i]) + "`";
  }
  return base::Error(std::move(message));
}

}  // namespace

// The at call throws std::out_of_range for a value beyond the table, such as one cast from a stray
// integer, instead of reading past its end.
std::string_view to_string(RemoteActionType type) {
  return kActionTypes.at(static_cast<std::size_t>(type));
}

base::Result<RemoteActionType> parse_remote_action_type(std::string_view text) {
  for (std::size_t i = 0; i < kActionTypes.size(); ++i) {
    if (kActionTypes[i] == text) {
      // The index found is the enum value itself: "process.terminate" matches at 3, which is
      // kProcessTerminate. The comparison is exact, so other case or surrounding spaces fail.
      return static_cast<RemoteActionType>(i);
    }
  }
  return base::fail(unknown_variant(text, kActionTypes));
}

std::string_view to_string(AgentActionResultStatus status) {
  return kStatuses.at(static_cast<std::size_t>(status));
}

std::string_view debug_name(AgentActionResultStatus status) {
  return kStatusDebugNames.at(static_cast<std::size_t>(status));
}

base::Result<AgentActionResultStatus> parse_agent_action_result_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatuses.size(); ++i) {
    if (kStatuses[i] == text) {
      return static_cast<AgentActionResultStatus>(i);
    }
  }
  return base::fail(unknown_variant(text, kStatuses));
}

std::string write_json(const AgentActionStarted& started) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  w.key("nonce");
  w.uuid(started.nonce);
  w.end_object();
  return out;
}

// Writes into the caller's writer and leaves the layout to it, so one member order serves both the
// request body and the identity file.
void write_json(base::JsonWriter& w, const AgentActionResult& result) {
  w.begin_object();
  w.key("nonce");
  w.uuid(result.nonce);
  w.key("status");
  w.string(to_string(result.status));
  w.key("result");
  w.value(result.result);
  if (result.error_code) {
    w.key("error_code");
    w.string(*result.error_code);
  }
  if (result.error_message) {
    w.key("error_message");
    w.string(*result.error_message);
  }
  w.end_object();
}

std::string write_json(const AgentActionResult& result) {
  std::string out;
  base::JsonWriter w(out);
  // Overload resolution picks the two-argument form above, so this is not a recursion.
  write_json(w, result);
  return out;
}

base::Result<RemoteActionCommand> read_remote_action_command(std::string_view payload) {
  return base::read_json<RemoteActionCommand>(payload);
}

base::Result<void> read_into(const base::JsonValue& value, RemoteActionType& out) {
  // The kind is checked before the text is read, so a number or null is reported as a wrong type
  // and not as an unknown variant.
  if (value.kind() != base::JsonValue::Kind::kString) {
    return base::fail(base::invalid_type(value, "enum RemoteActionType"));
  }
  // On unknown text LK_TRY returns the error before the assignment, so out keeps its earlier
  // value.
  out = LK_TRY(parse_remote_action_type(value.text()));
  return {};
}

base::Result<void> read_into(const base::JsonValue& value, AgentActionResultStatus& out) {
  if (value.kind() != base::JsonValue::Kind::kString) {
    return base::fail(base::invalid_type(value, "enum AgentActionResultStatus"));
  }
  out = LK_TRY(parse_agent_action_result_status(value.text()));
  return {};
}

// Only the envelope's shape is read: payload and signature are stored as text, neither decoded nor
// compared here.
base::Result<void> read_into(const base::JsonValue& value, SignedRemoteAction& out) {
  return base::ObjectReader("struct SignedRemoteAction")
      .required("action_id", out.action_id)
      .required("nonce", out.nonce)
      .required("payload", out.payload)
      .required("signature", out.signature)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, AgentRemoteActionBatch& out) {
  return base::ObjectReader("struct AgentRemoteActionBatch")
      .required("server_time", out.server_time)
      .required("signing_key_id", out.signing_key_id)
      .required("signing_public_key", out.signing_public_key)
      .required("actions", out.actions)
      .read(value);
}

// All members are required, and an action type outside kActionTypes fails the whole command.
// Protocol version, device and expiry are stored without being judged, which leaves those
// decisions to the caller.
base::Result<void> read_into(const base::JsonValue& value, RemoteActionCommand& out) {
  return base::ObjectReader("struct RemoteActionCommand")
      .required("protocol_version", out.protocol_version)
      .required("action_id", out.action_id)
      .required("nonce", out.nonce)
      .required("device_id", out.device_id)
      .required("action_type", out.action_type)
      .required("parameters", out.parameters)
      .required("issued_at", out.issued_at)
      .required("expires_at", out.expires_at)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, AgentActionResult& out) {
  // Cleared first, so that a record used before does not keep its old result when the member is
  // missing.
  out.result = nullptr;
  return base::ObjectReader("struct AgentActionResult")
      .required("nonce", out.nonce)
      .required("status", out.status)
      .defaulted("result", out.result)
      .optional("error_code", out.error_code)
      .optional("error_message", out.error_message)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, AgentActionAccepted& out) {
  return base::ObjectReader("struct AgentActionAccepted")
      .required("action_id", out.action_id)
      .required("duplicate", out.duplicate)
      .read(value);
}

}  // namespace larkspire::model
