/*
 * These commands turn argument words into calls on the backend's stores and turn the answers into
 * one string of output, which the caller prints. Each checks its argument count before touching
 * the database and reports bad input as a UsageError inside a successful Result, while store
 * failures leave early through LK_TRY. Commands that name a device go through device_argument and
 * must test its variant before taking the identifier out. Lists are laid out by TextTable, with
 * "-" for absent values.
 */
#include "dev_backend/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/base64url.h"
#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "collectors/module_keys.h"
#include "dev_backend/latest_figures.h"
#include "dev_backend/text_table.h"
#include "model/remote_action.h"
#include "sys/clock.h"
#include "sys/os_random.h"

namespace larkspire::devtools::dev_backend {
namespace {

UsageError wrong_count(const char* command) {
  return UsageError{std::string("wrong number of arguments for ") + command};
}

// The device an argument names, or a usage error.
base::Result<std::variant<base::Uuid, UsageError>> device_argument(Backend& b,
                                                                   const std::string& name) {
  const auto device = LK_TRY(b.devices.resolve(name));
  // An empty optional covers both an unknown name and a host name that several devices share,
  // hence "no single device" in the message.
  if (!device) {
    return UsageError{"no single device has the identifier or host name " + name};
  }
  return *device;
}

std::string optional_text(const std::optional<std::string>& text) { return text.value_or("-"); }

std::string labels_text(const model::MetricInput& metric) {
  std::string out;
  for (const auto& [name, value] : metric.labels) {
    // The comma goes in front of every pair but the first, so labels a=1 and b=2 give "a=1,b=2".
    if (!out.empty()) out += ',';
    out.append(name).append("=").append(value);
  }
  return out.empty() ? "-" : out;
}

// Bytes in binary units, everything else with up to ten significant digits.
std::string value_text(const model::MetricInput& metric) {
  // An infinite or NaN byte count skips format_bytes and is printed by the general format below as
  // inf or nan.
  if (metric.unit == "bytes" && std::isfinite(metric.value)) return format_bytes(metric.value);
  std::array<char, 64> text{};
  (void)std::snprintf(text.data(), text.size(), "%.10g", metric.value);
  return text.data();
}

}  // namespace

base::Result<CommandOutcome> add_code(Backend& b, const std::vector<std::string>& args) {
  if (args.size() > 1) return wrong_count("add-code");
  std::string code;
  if (args.empty()) {
    // Twelve bytes are a whole number of base64 groups, so the generated code is 16 characters
    // long without padding and carries 96 random bits.
    std::array<std::uint8_t, 12> bytes{};
    sys::random_bytes(bytes);
    code = base::base64url_encode(bytes);
  } else {
    code = args[0];
  }
  // Only a code given as an argument can be empty here, since a generated one has 16 characters.
  if (code.empty()) return UsageError{"a registration code must not be empty"};
  // False means that no row was inserted because the code is already there. The existing row stays
  // as it was, so a used code does not become usable again.
  if (!LK_TRY(b.devices.add_code(code, sys::now_utc()))) {
    return UsageError{"the registration code exists already"};
  }
  return code + "\n";
}

base::Result<CommandOutcome> list_devices(Backend& b, const std::vector<std::string>& args) {
  if (!args.empty()) return wrong_count("devices");
  TextTable table({"DEVICE", "HOST", "OPERATING SYSTEM", "AGENT", "REGISTERED", "LAST CONTACT",
                   "LAST SEQUENCE", "BATCHES", "HEARTBEATS"});
  for (const DeviceSummary& d : LK_TRY(b.devices.list())) {
    // The cells must follow the order of the nine headings above. A device without a stored
    // sequence shows "-", which keeps it apart from one whose last sequence is 0.
    table.add({d.device_id.to_string(), d.hostname, d.operating_system_version, d.agent_version,
               short_time(d.registered_at), short_time(d.last_contact_at),
               d.last_sequence ? std::to_string(*d.last_sequence) : "-",
               std::to_string(d.batch_count), std::to_string(d.heartbeat_count)});
  }
  return table.render();
}

base::Result<CommandOutcome> show_latest(Backend& b, const std::vector<std::string>& args) {
  if (args.size() != 1) return wrong_count("latest");
  const auto device = LK_TRY(device_argument(b, args[0]));
  // The usage error must be returned before std::get below, which throws when the variant holds
  // the other alternative.
  if (const auto* usage = std::get_if<UsageError>(&device)) return *usage;
  const auto latest = LK_TRY(b.telemetry.latest(std::get<base::Uuid>(device)));
  // A known device without telemetry is a normal answer, so this is output text and not a
  // UsageError.
  if (!latest) return std::string("no telemetry from this device yet\n");
  const model::TelemetryBatch& batch = latest->batch;
  std::string out = "batch " + std::to_string(batch.sequence_number) + ", collected " +
                    short_time(batch.collected_at) + ", received " +
                    short_time(latest->received_at) + " (UTC)\n\n";
  TextTable metrics({"METRIC", "LABELS", "VALUE", "UNIT"});
  for (const model::MetricInput& m : batch.metrics) {
    metrics.add({m.metric_key, labels_text(m), value_text(m), m.unit});
  }
  out += metrics.render();
  const LatestFigures figures = figures_of(batch, 10);
  // The whole section, heading included, is left out when the batch yields no process figures. The
  // total is optional on its own, so the heading may appear without a count.
  if (!figures.top_processes.empty()) {
    out += "\nbusiest processes";
    if (figures.process_total) out += " (of " + std::to_string(*figures.process_total) + ")";
    out += "\n";
    TextTable processes({"PID", "NAME", "CPU %", "MEMORY"});
    for (const ProcessFigure& p : figures.top_processes) {
      processes.add({std::to_string(p.pid), p.name,
                     p.cpu_percent ? format_percent(*p.cpu_percent) : "-",
                     p.memory_bytes ? format_bytes(*p.memory_bytes) : "-"});
    }
    out += processes.render();
  }
  out += "\nsnapshots:";
  for (const model::SnapshotInput& s : batch.snapshots) out += " " + s.category;
  if (batch.snapshots.empty()) out += " none";
  return out + "\n";
}

base::Result<CommandOutcome> queue_action(Backend& b, const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return wrong_count("queue-action");
  // The type and the JSON are checked before the device is looked up, so a mistake in either is
  // reported without reading the database.
  const auto type = model::parse_remote_action_type(args[1]);
  if (!type) return UsageError{"unknown action type: " + type.error().message()};
  // Without a third argument the action is queued with an empty object as its parameters.
  base::FreeForm parameters = base::FreeForm::object();
  if (args.size() == 3) {
    const auto parsed = base::parse_json(args[2]);
    if (!parsed) return UsageError{"PARAMETERS-JSON is not JSON: " + parsed.error().message()};
    parameters = base::to_free_form(*parsed);
  }
  const auto device = LK_TRY(device_argument(b, args[0]));
  if (const auto* usage = std::get_if<UsageError>(&device)) return *usage;
  // The identifier, nonce and expiry printed below come from the record that the store returns;
  // none of them is worked out here.
  const ActionRecord action = LK_TRY(b.actions.queue(std::get<base::Uuid>(device), *type,
                                                     parameters, b.command_key, sys::now_utc()));
  return "queued " + action.action_type + " " + action.action_id.to_string() + " (nonce " +
         action.nonce.to_string() + "), valid until " + base::format_rfc3339(action.expires_at) +
         "\n";
}

base::Result<CommandOutcome> list_actions(Backend& b, const std::vector<std::string>& args) {
  if (args.size() != 1) return wrong_count("actions");
  const auto device = LK_TRY(device_argument(b, args[0]));
  if (const auto* usage = std::get_if<UsageError>(&device)) return *usage;
  // One clock reading serves all rows, so the states in a listing are judged at the same instant.
  const base::Timestamp now = sys::now_utc();
  TextTable table({"ACTION", "TYPE", "PARAMETERS", "ISSUED", "STATUS", "RESULT", "ERROR"});
  for (const ActionRecord& a : LK_TRY(b.actions.list(std::get<base::Uuid>(device)))) {
    std::string error = optional_text(a.error_code);
    // Code and message are joined in one cell: code "E1" with message "disk full" gives "E1: disk
    // full", and a message without a code gives "-: disk full".
    if (a.error_message) error += ": " + *a.error_message;
    table.add({a.action_id.to_string(), a.action_type, a.parameters, short_time(a.issued_at),
               a.state(now), optional_text(a.result), error});
  }
  return table.render();
}

// The keys given are the complete set to enable, not a change to the present one: naming a single
// key disables all others. At least one key is required, so this command cannot switch every
// module off.
base::Result<CommandOutcome> set_modules(Backend& b, const std::vector<std::string>& args) {
  if (args.size() < 2) return wrong_count("set-modules");
  std::vector<std::string> keys(args.begin() + 1, args.end());
  // Unknown keys must be caught here, because DeviceRegistry::set_modules walks the known keys
  // only and would drop a misspelt one without an error.
  for (const std::string& key : keys) {
    if (std::find(collectors::kAllModuleKeys.begin(), collectors::kAllModuleKeys.end(), key) ==
        collectors::kAllModuleKeys.end()) {
      return UsageError{"unknown module key " + key};
    }
  }
  const auto device = LK_TRY(device_argument(b, args[0]));
  if (const auto* usage = std::get_if<UsageError>(&device)) return *usage;
  const base::Uuid id = std::get<base::Uuid>(device);
  LK_TRY(b.devices.set_modules(id, keys));
  std::string out;
  // The modules are read back after the write, so the output shows the stored state of every known
  // module and not just the keys given.
  for (const model::DeviceModule& m : LK_TRY(b.devices.modules(id))) {
    out += m.key + (m.is_enabled ? " enabled\n" : " disabled\n");
  }
  return out;
}

base::Result<CommandOutcome> publish_update(Backend& b, const std::vector<std::string>& args) {
  if (args.size() != 3) return wrong_count("publish-update");
  // All three texts are checked before the signing key is loaded or created, so bad arguments
  // leave the database alone.
  for (const std::string& text : args) {
    if (text.empty() || text.find('\n') != std::string::npos) {
      return UsageError{"VERSION, URL and SHA256 must be non-empty single lines"};
    }
  }
  // show_update_key asks for the same key name, so the public key it prints belongs to the key
  // used here.
  const SigningKey key = LK_TRY(SigningKey::load_or_create(b.db, kUpdateKeyName));
  const PublishedUpdate update =
      LK_TRY(b.updates.publish(args[0], args[1], args[2], key, sys::now_utc()));
  std::string out = manifest_json(update) + "\n";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The update is already published at this point, so the result is a note and not an error.
  if (update.url.rfind("https://", 0) != 0) {
    out += "note: agents refuse artifact URLs that do not begin with https://\n";
  }
  return out;
}

base::Result<CommandOutcome> show_update_key(Backend& b, const std::vector<std::string>& args) {
  if (!args.empty()) return wrong_count("update-key");
  const SigningKey key = LK_TRY(SigningKey::load_or_create(b.db, kUpdateKeyName));
  return key.public_key_text() + "\n";
}

base::Result<CommandOutcome> show_command_key(Backend& b, const std::vector<std::string>& args) {
  if (!args.empty()) return wrong_count("command-key");
  // This is the key that queue_action passes to the action store. It is already held by the
  // backend, so nothing is loaded here.
  return b.command_key.public_key_text() + "\n";
}

}  // namespace larkspire::devtools::dev_backend
