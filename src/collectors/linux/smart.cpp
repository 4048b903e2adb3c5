#include "collectors/linux/smart.h"

#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/json_value.h"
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
  // Only device names are taken from the scan; it never goes into a batch, so the parser's
  // usual limit applies rather than the one for documents a batch carries.
  auto document = base::parse_json(scan_output, base::kJsonMaxDepth);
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

std::optional<base::FreeForm> smart_device_document(std::string_view output) {
  auto document = base::parse_json(output, kToolJsonMaxDepth);
  if (!document) return std::nullopt;
  return base::to_free_form(*document);
}

base::Result<void> collect_smart(const LinuxHost& host, model::CollectorOutput& out) {
  const auto scan = host.tools.run("smartctl", {"--scan-open", "-j"}, {0});
  if (!scan) return {};
  const auto names = smart_device_names(*scan);
  if (!names) return {};
  base::FreeForm devices = base::FreeForm::array();
  for (const std::string& name : *names) {
    const auto output = host.tools.run("smartctl", {"--all", "-j", name}, {0});
    if (!output) continue;
    if (auto document = smart_device_document(*output)) devices.push_back(std::move(*document));
  }
  base::FreeForm data = base::FreeForm::object();
  data.set("devices", std::move(devices));
  out.snapshots.push_back({.category = "smart", .data = std::move(data), .observed_at = {}});
  return {};
}

}  // namespace larkspire::collectors::linux
