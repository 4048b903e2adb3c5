#include "collectors/linux/smart.h"

#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/json_value.h"
#include "collectors/linux/linux_collector.h"
#include "collectors/linux/tool_json.h"

namespace larkspire::collectors::linux {
namespace {

using base::JsonValue;

// The value of the last member called `name`, as a JSON value holding repeated names reads.
const JsonValue* member(const JsonValue& object, std::string_view name) {
  const JsonValue* found = nullptr;
  for (const base::JsonMember& m : object.members()) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

bool usable_as_argument(const std::string& name) {
  return !name.starts_with('-') && name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::vector<std::string>> smart_device_names(std::string_view scan_output) {
  auto document = base::parse_json(scan_output, kToolJsonMaxDepth);
  if (!document) return std::nullopt;
  std::vector<std::string> names;
  if (document->kind() != JsonValue::Kind::kObject) return names;
  const JsonValue* devices = member(*document, "devices");
  if (devices == nullptr || devices->kind() != JsonValue::Kind::kArray) return names;
  for (const JsonValue& device : devices->items()) {
    if (device.kind() != JsonValue::Kind::kObject) continue;
    const JsonValue* name = member(device, "name");
    if (name == nullptr || name->kind() != JsonValue::Kind::kString) continue;
    if (!usable_as_argument(name->text())) continue;
    names.push_back(name->text());
  }
  return names;
}

std::optional<nlohmann::json> smart_device_document(std::string_view output) {
  auto document = base::parse_json(output, kToolJsonMaxDepth);
  if (!document) return std::nullopt;
  return base::to_free_form(*document);
}

void LinuxCollector::collect_smart(model::CollectorOutput& out) {
  const auto scan = run_accepting("smartctl", {"--scan-open", "-j"}, {0});
  if (!scan) return;
  const auto names = smart_device_names(*scan);
  if (!names) return;
  nlohmann::json devices = nlohmann::json::array();
  for (const std::string& name : *names) {
    const auto output = run_accepting("smartctl", {"--all", "-j", name}, {0});
    if (!output) continue;
    if (auto document = smart_device_document(*output)) devices.push_back(std::move(*document));
  }
  nlohmann::json data = nlohmann::json::object();
  data["devices"] = std::move(devices);
  out.snapshots.push_back({.category = "smart", .data = std::move(data), .observed_at = {}});
}

}  // namespace larkspire::collectors::linux
